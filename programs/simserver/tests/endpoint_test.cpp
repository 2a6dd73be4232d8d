/*
 * Pins down which URLs parse_listen_address turns into a listening address and which problem it
 * reports for the others. One table drives the main test; NUL bytes and overlong text have their
 * own tests because they need strings built differently. The split between not_loopback and
 * invalid matters beyond this test, since the session answers each with its own code and message.
 */
#include "endpoint.h"

#include <gtest/gtest.h>

namespace simserver {
namespace {

// expected holds either the address or the problem, so one table covers both outcomes.
struct Case {
  const char* url;
  std::expected<ListenAddress, EndpointProblem> expected;
};

const Case kCases[] = {
    // Loopback, in the forms the engine's setting may take.
    {"ws://127.0.0.1:8080", ListenAddress{"127.0.0.1", 8080}},
    {"ws://127.0.0.1:8080/", ListenAddress{"127.0.0.1", 8080}},
    {"ws://127.0.0.1:8080/live?room=1#x", ListenAddress{"127.0.0.1", 8080}},
    {"WS://127.0.0.1:9000", ListenAddress{"127.0.0.1", 9000}},
    {"ws://127.255.0.42:9000", ListenAddress{"127.255.0.42", 9000}},
    {"ws://localhost:8080", ListenAddress{"127.0.0.1", 8080}},
    {"ws://LocalHost:8080/path", ListenAddress{"127.0.0.1", 8080}},
    {"ws://[::1]:8080", ListenAddress{"::1", 8080}},
    {"ws://[0:0:0:0:0:0:0:1]:8080", ListenAddress{"::1", 8080}},
    {"ws://127.0.0.1", ListenAddress{"127.0.0.1", 80}},
    {"ws://127.0.0.1:", ListenAddress{"127.0.0.1", 80}},
    {"ws://127.0.0.1:65535", ListenAddress{"127.0.0.1", 65535}},
    // Anything that would listen beyond this computer is refused.
    {"ws://0.0.0.0:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://192.168.1.20:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://128.0.0.1:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://[::]:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://[::ffff:127.0.0.1]:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://example.com:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://localhost.example.com:8080", std::unexpected(EndpointProblem::not_loopback)},
    // Spellings that URL parsers read differently are not guessed at.
    {"ws://127.1:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://0177.0.0.1:8080", std::unexpected(EndpointProblem::not_loopback)},
    {"ws://2130706433:8080", std::unexpected(EndpointProblem::not_loopback)},
    // Not an address we can listen on.
    {"", std::unexpected(EndpointProblem::invalid)},
    {"127.0.0.1:8080", std::unexpected(EndpointProblem::invalid)},
    {"wss://127.0.0.1:8080", std::unexpected(EndpointProblem::invalid)},
    {"http://127.0.0.1:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://", std::unexpected(EndpointProblem::invalid)},
    {"ws://:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://127.0.0.1:0", std::unexpected(EndpointProblem::invalid)},
    {"ws://127.0.0.1:65536", std::unexpected(EndpointProblem::invalid)},
    {"ws://127.0.0.1:80a", std::unexpected(EndpointProblem::invalid)},
    {"ws://user@127.0.0.1:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://::1:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://[::1:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://[::1]x:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://[nonsense]:8080", std::unexpected(EndpointProblem::invalid)},
    {" ws://127.0.0.1:8080", std::unexpected(EndpointProblem::invalid)},
    {"ws://127.0.0.1 :8080", std::unexpected(EndpointProblem::invalid)},
};

TEST(ListenAddress, ANulByteIsNotTheEndOfTheAddress) {
  // The setting travels as JSON, where "\u0000" is a valid character.
  using namespace std::string_view_literals;
  for (const auto url : {"ws://[::1\0junk]:8080"sv, "ws://[::1\0]"sv, "ws://127.0.0.1\0:8080"sv}) {
    // PrintToString escapes the NUL, so a failure shows the whole text.
    SCOPED_TRACE(testing::PrintToString(std::string(url)));
    const auto got = parse_listen_address(url);
    // Must be an ASSERT: calling error() on a result that holds an address is undefined.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), EndpointProblem::invalid);
  }
}

TEST(ListenAddress, AcceptsOnlyLoopbackWebSocketAddresses) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const auto got = parse_listen_address(c.url);
    // Stops at a mismatch because both branches below read the same side of expected as of got.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->ip, c.expected->ip);
      EXPECT_EQ(got->port, c.expected->port);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

// The prefix is a valid 20-byte URL, and the table accepts a path after the port, so length alone
// causes the refusal: the text is kMaxEndpointBytes + 20 bytes long.
TEST(ListenAddress, RefusesOverlongText) {
  const std::string url = "ws://127.0.0.1:8080/" + std::string(kMaxEndpointBytes, 'a');
  EXPECT_EQ(parse_listen_address(url).error(), EndpointProblem::invalid);
}

}  // namespace
}  // namespace simserver
