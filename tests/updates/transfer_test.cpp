// The HTTP transfer under failures that happen inside libcurl's write callback:
// they end the transfer with a failure instead of unwinding through libcurl.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "loopback_http.h"
#include "updates/http_transfer.h"

namespace {

using brindle::testing::HttpReply;
using brindle::updates::http_get;

TEST(Transfer, FailuresWhileTakingTheBodyEndTheTransfer) {
  brindle::testing::LoopbackHttp server;
  // 2^62 is about 4.6 * 10^18 bytes. It is also passed as max_bytes, so the size limit lets the
  // reply through and the allocation is what fails.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;  // announced, allowed, never allocatable
  struct Case {
    std::string name;
    HttpReply reply;
    std::uint64_t max_bytes;
    brindle::updates::ChunkObserver on_chunk;
    std::string failure;
  };
  // The first row turns the server's own length off and announces kHuge by hand, while only 5000
  // bytes exist. It has no observer, so the memory failure cannot come from there. The other two
  // rows throw from the observer.
  const std::vector<Case> cases{
      {"no memory for the announced size",
       HttpReply{.body = std::string(5000, 'p'),
                 .announce_length = false,
                 .headers = {"Content-Length: " + std::to_string(kHuge)}},
       kHuge, nullptr, "out of memory while receiving the body"},
      {"observer out of memory", HttpReply{.body = std::string(5000, 'p')}, 1u << 20,
       [](std::uint64_t, std::optional<std::uint64_t>) { throw std::bad_alloc(); },
       "out of memory while receiving the body"},
      {"observer fails", HttpReply{.body = std::string(5000, 'p')}, 1u << 20,
       [](std::uint64_t, std::optional<std::uint64_t>) { throw std::runtime_error("emit"); },
       "receiving the body failed"},
  };
  // One server handles the cases in turn, so each also shows that the failure before it did no
  // lasting harm.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/package", c.reply);
    std::expected<brindle::updates::TransferResult, std::string> answer;
    // The answer is declared outside the macro so that the checks below can still read it.
    ASSERT_NO_THROW(answer = http_get({.url = server.url("/package"),
                                       .allow_plain_http = true,
                                       .timeout = std::chrono::seconds(60),
                                       .max_bytes = c.max_bytes,
                                       .accept = {},
                                       .on_chunk = c.on_chunk}));
    ASSERT_FALSE(answer);
    // Running out of memory has its own message wherever it happens; another exception gets a
    // general one, without its text "emit".
    EXPECT_EQ(answer.error(), c.failure);
  }
  // The same server and body without a failing step: the transfer itself works.
  server.serve("/package", HttpReply{.body = std::string(5000, 'p')});
  auto ok = http_get({.url = server.url("/package"), .allow_plain_http = true, .max_bytes = 1u << 20});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body.size(), 5000u);
}

}  // namespace
