// The writer thread: which queued lines reach the server, in which order,
// and what a failed write does.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"
#include "sim_test_support.h"
#include "simulation/runtime/server_pipes.h"

namespace {

using namespace brindle::simulation;
using brindle::ipc::OutgoingFrame;
using brindle::testing::eventually;
using brindle::testing::state_events;

class WriterThread : public ::testing::Test {
 protected:
  void SetUp() override {
    core_->engine = std::make_shared<brindle::Engine>(std::nullopt);
    core_->simulation = std::make_shared<brindle::Simulation>();
    core_->host = &host_;
    sim().run_generation = 3;
    sim().is_running = true;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_.reset(fds[0]);
    write_end_.reset(fds[1]);
  }
  void TearDown() override {
    queue_->close();
    read_end_.reset();
    if (thread_.joinable()) thread_.join();
  }

  brindle::Simulation& sim() { return *core_->simulation; }

  void start(std::uint64_t run) {
    thread_ = std::thread([this, run, fd = std::move(write_end_)]() mutable {
      simulation_stdin_writer(queue_, &host_, core_, std::move(fd), run);
    });
  }
  void wait_pending(std::uint64_t id) {
    tickets_.push_back(std::move(*core_->pending.register_pending(id, "simulation", sim().is_running)));
  }
  // Everything the writer wrote until it closed its end.
  std::string drain() {
    std::string out;
    char buffer[65536];
    for (;;) {
      auto got = brindle::platform::read_some(read_end_.get(), buffer, sizeof buffer);
      if (!got || *got == 0) return out;
      out.append(buffer, *got);
    }
  }

  brindle::testing::FakeHost host_;
  std::shared_ptr<LinkCore> core_ = std::make_shared<LinkCore>();
  std::shared_ptr<brindle::ipc::WriterQueue> queue_ = std::make_shared<brindle::ipc::WriterQueue>(16);
  brindle::platform::UniqueFd read_end_, write_end_;
  std::vector<brindle::ipc::PendingTicket> tickets_;
  std::thread thread_;
};

TEST_F(WriterThread, WritesWaitingRequestsInOrderAndDropsTheRest) {
  for (std::uint64_t id : {1, 2, 4}) wait_pending(id);
  start(3);
  for (std::uint64_t id : {1, 2, 3, 4, 2})
    ASSERT_TRUE(queue_->try_push(OutgoingFrame{id, "line" + std::to_string(id) + "\n"}));
  queue_->close();
  // 3 never waited; the second 2 is still waiting and goes too.
  EXPECT_EQ(drain(), "line1\nline2\nline4\nline2\n");
  thread_.join();
  // A closed queue ends the writer quietly.
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(state_events(host_).empty());
}

TEST_F(WriterThread, ARequestThatStoppedWaitingIsNotWritten) {
  wait_pending(1);
  wait_pending(2);
  core_->pending.remove_pending(1);  // timed out, or given up
  start(3);
  ASSERT_TRUE(queue_->try_push({1, "one\n"}));
  ASSERT_TRUE(queue_->try_push({2, "two\n"}));
  queue_->close();
  EXPECT_EQ(drain(), "two\n");
}

TEST_F(WriterThread, LinesOfAReplacedRunAreNotWritten) {
  wait_pending(1);
  start(2);  // the current run is 3
  ASSERT_TRUE(queue_->try_push({1, "one\n"}));
  queue_->close();
  EXPECT_EQ(drain(), "");
  EXPECT_TRUE(core_->pending.is_pending(1));  // the writer answers nobody
}

TEST_F(WriterThread, AFailedWriteStopsTheCurrentRun) {
  wait_pending(1);
  wait_pending(2);
  read_end_.reset();  // the server is gone
  start(3);
  ASSERT_TRUE(queue_->try_push({1, "one\n"}));
  thread_.join();
  EXPECT_FALSE(sim().is_running);
  EXPECT_FALSE(core_->pending.is_pending(2));
  EXPECT_EQ(state_events(host_).size(), 1u);
  // Nothing reads the queue any more: later requests are refused at once.
  EXPECT_FALSE(queue_->try_push({2, "two\n"}));
}

TEST_F(WriterThread, AFailedWriteAfterANewerStartLeavesThatRunAlone) {
  wait_pending(1);
  wait_pending(2);
  start(3);
  // A line longer than the pipe holds: the writer blocks inside the write
  // while nobody reads, and later frames wait in the queue.
  ASSERT_TRUE(queue_->try_push({1, std::string(1 << 20, 'x') + "\n"}));
  ASSERT_TRUE(eventually([&] {
    int queued = 0;
    return ::ioctl(read_end_.get(), FIONREAD, &queued) == 0 && queued > 0;
  }));
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue_->try_push({2, "two\n"})) << i;
  EXPECT_FALSE(queue_->try_push({2, "two\n"}));  // 16 waiting: full

  sim().run_generation = 4;  // a newer start
  read_end_.reset();         // the old server goes: the write fails
  thread_.join();
  EXPECT_TRUE(sim().is_running);
  EXPECT_TRUE(core_->pending.is_pending(1));
  EXPECT_TRUE(core_->pending.is_pending(2));
  EXPECT_TRUE(state_events(host_).empty());
}

}  // namespace
