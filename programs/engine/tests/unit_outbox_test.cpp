// The output side: one line per message, within the frame limit.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "outbox.h"
#include "protocol.h"

namespace vey {
namespace {

// Everything written to the outbox, split into lines.
std::vector<json> written_lines(const std::function<void(Outbox&)>& write) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string bytes;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(n));
  });
  {
    Outbox outbox(fds[1]);
    write(outbox);
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  std::vector<json> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1) {
    EXPECT_LE(nl - start, kMaxFrameBytes);
    lines.push_back(json::parse(bytes.substr(start, nl - start)));
  }
  EXPECT_EQ(start, bytes.size()) << "output ended inside a line";
  return lines;
}

TEST(Outbox, ReplacesMessagesThatWouldNotFitAFrame) {
  const std::string huge(kMaxFrameBytes, 'x');
  const auto lines = written_lines([&](Outbox& out) {
    out.send(event_message("snapshot", json{{"pad", huge}}));
    out.send(reply_ok(9, json{{"pad", huge}}));
    out.send(ready_message());
  });
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["kind"], "engine_diagnostic");
  EXPECT_EQ(lines[0]["code"], "IPC_TOO_LARGE");
  EXPECT_EQ(lines[1]["kind"], "reply");
  EXPECT_EQ(lines[1]["id"], 9);
  EXPECT_EQ(lines[1]["ok"], false);
  EXPECT_EQ(lines[1]["code"], "REPLY_TOO_LARGE");
  EXPECT_EQ(lines[2]["kind"], "ready");
}

TEST(Outbox, InvalidUtf8IsReplacedNotFatal) {
  const auto lines = written_lines([](Outbox& out) { out.send(event_message("tts_chat", {{"text", "a\xff" "b"}, {"username", "u"}})); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["data"]["text"], "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace vey
