#pragma once
// The slot of one running side process (the engine, the simulation server):
// the child itself, and the sending end of the bounded queue to its writer
// thread. Dropping the slot closes the queue (which ends the writer thread)
// and then terminates and reaps the child and its whole process group.
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/bounded_queue.h"
#include "platform/process.h"

namespace brindle::ipc {

inline constexpr std::size_t WRITER_QUEUE_CAPACITY = 16;

// One queued request line, line feed included.
struct OutgoingFrame {
  std::uint64_t id;
  std::string line;
};

using WriterQueue = BoundedQueue<OutgoingFrame>;

struct SideProcess {
  SideProcess(platform::ChildProcess child_process, std::shared_ptr<WriterQueue> queue)
      : child(std::move(child_process)), writer(std::move(queue)) {}
  SideProcess(SideProcess&&) = default;
  SideProcess& operator=(SideProcess&&) = default;
  ~SideProcess() {
    if (writer) writer->close();
  }

  platform::ChildProcess child;
  std::shared_ptr<WriterQueue> writer;
};

}  // namespace brindle::ipc
