// Pure rules of the engine: request lines, settings, URLs, the session log.
#include <gtest/gtest.h>

#include <unistd.h>

#include "args.h"
#include "clock.h"
#include "json_util.h"
#include "line_reader.h"
#include "protocol.h"
#include "session_log.h"
#include "settings.h"
#include "urls.h"

namespace vey {
namespace {

// nested(2) gives "[[]]": valid JSON that adds exactly depth levels to whatever encloses it, so a
// caller must count its own braces separately.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(RequestLine, ReadsWellFormedRequests) {
  // The id compares as an unsigned number, and data stays a parsed JSON value instead of becoming
  // text.
  const auto request = parse_request_line(R"({"data":{"a":1},"id":7,"operation":"snapshot","protocol":1})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->id, 7u);
  EXPECT_EQ(request->operation, "snapshot");
  EXPECT_EQ(request->data, json({{"a", 1}}));
}

// Each row is fed to the parser on its own. A row with an id expects an error reply addressed to
// it; a row without one expects an error that names nobody.
TEST(RequestLine, RefusesBadLinesWithTheRightAnswer) {
  struct Case {
    std::string line;
    std::optional<std::uint64_t> id;  // who gets an error reply; none: the line is dropped
    std::string code;
  };
  // The first rows have no usable id: it must be a whole number from 1 up to 9007199254740991, and
  // 1.0 is refused because its JSON type is a fraction, even though its value is whole. The
  // protocol member is equally strict about 1.0. The row with nested(300) is 302 levels deep,
  // counting the root and data objects, yet its id is still found. nested(100000) is well formed
  // but has no root object, so nobody can be answered.
  const std::vector<Case> cases = {
      {"not json", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"[1,2]", std::nullopt, ""},
      {R"({"data":{},"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{},"id":0,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{},"id":-3,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{},"id":1.0,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{},"id":9007199254740992,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{},"id":4,"operation":"snapshot","protocol":2})", 4, "PROTOCOL_VERSION"},
      {R"({"data":{},"id":4,"operation":"snapshot","protocol":1.0})", 4, "PROTOCOL_VERSION"},
      {R"({"data":{},"id":4,"operation":"snapshot"})", 4, "PROTOCOL_VERSION"},
      {R"({"data":{},"id":5,"operation":7,"protocol":1})", 5, "INVALID_REQUEST"},
      {R"({"data":[],"id":6,"operation":"snapshot","protocol":1})", 6, "INVALID_DATA"},
      {R"({"id":6,"operation":"snapshot","protocol":1})", 6, "INVALID_DATA"},
      {R"({"data":{"x":)" + nested(300) + R"(},"id":8,"operation":"snapshot","protocol":1})", 8, "REQUEST_TOO_DEEP"},
      {nested(100000), std::nullopt, ""},
      {R"({"data":{"x":)" + nested(300), std::nullopt, ""},  // cut short: not JSON at all
      // Unreadable as JSON, but the id still names the request.
      {"{\"data\":{\"x\":\"\xff\xfe\"},\"id\":21,\"operation\":\"snapshot\",\"protocol\":1}", 21, "INVALID_REQUEST"},
      {R"({"data":{"x":"\ud800"},"id":22,"operation":"snapshot","protocol":1})", 22, "INVALID_REQUEST"},
      {R"({"data":{"x":NaN},"id":23,"operation":"snapshot","protocol":1})", 23, "INVALID_REQUEST"},
      {R"({"data":{"x":1e400},"id":24,"operation":"snapshot","protocol":1})", 24, "INVALID_REQUEST"},
      {R"( {"data":{"id":99,"x":NaN}, "id" : 25 ,"operation":"snapshot","protocol":1})", 25, "INVALID_REQUEST"},
      {R"({"data":NaN,"name":"id","id":26,"operation":"snapshot","protocol":1})", 26, "INVALID_REQUEST"},
      {R"({"data":{"x":NaN},"id":27,"operation":"snap)", 27, "INVALID_REQUEST"},
      // ... and only when exactly one plain integer id in range stands in the root object.
      {R"({"data":{"x":NaN},"id":21,"id":22,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{"x":NaN},"id":2.5,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{"x":NaN},"id":0,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{"x":NaN},"id":9007199254740992,"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{"x":NaN},"id":"7","operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"data":{"x":NaN,"id":7},"operation":"snapshot","protocol":1})", std::nullopt, ""},
      {R"({"text":"\"id\":7,","x":NaN})", std::nullopt, ""},
      {R"({"data":{}}{"id":7})", std::nullopt, ""},
      {R"({"data":{"x":NaN},"id":7)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The trace is cut to 80 characters because one row alone is 200,000 characters long.
    SCOPED_TRACE(c.line.substr(0, 80));
    const auto request = parse_request_line(c.line);
    // A line that parses by mistake ends the test here, before error() is read from a result that
    // holds none.
    ASSERT_FALSE(request);
    // An empty optional equals only another empty one, so inventing an id for a dropped line fails
    // just as losing a real one does.
    EXPECT_EQ(request.error().id, c.id);
    // The blank code in rows without an id is a filler and is never compared.
    if (c.id) EXPECT_EQ(request.error().refusal.code, c.code);
  }
}

TEST(RequestLine, AcceptsNestingUpToTheLimit) {
  // The root object and data take two levels and the arrays take the rest, so the line is exactly
  // kMaxJsonDepth deep and shows that the limit itself is still allowed.
  const std::string line = R"({"data":{"x":)" + nested(kMaxJsonDepth - 2) + R"(},"id":1,"operation":"snapshot","protocol":1})";
  EXPECT_TRUE(parse_request_line(line));
}

TEST(ErrorReply, KeepsCodesAndTextsWithinTheirLimits) {
  // "é" takes two bytes in UTF-8, making 4097 bytes in all; a plain cut at 4096 would keep only
  // its first half and leave invalid text in the reply.
  const std::string long_text = std::string(4095, 'a') + "é";  // the cut must not split "é"
  const json reply = reply_error(3, {"lower_case", long_text});
  // A code that breaks the naming rule is replaced by a general one, so the reply still goes out.
  EXPECT_EQ(reply["code"], "ENGINE_ERROR");
  EXPECT_EQ(reply["error"].get<std::string>(), std::string(4095, 'a'));
  EXPECT_TRUE(valid_error_code("UNKNOWN_OPERATION"));
  // Capital letters are fine in a code, so its length of 65 is the only reason for this refusal.
  EXPECT_FALSE(valid_error_code(std::string(65, 'A')));
}

// Each patch holds one member; the value is read back through settings_json, which shows the
// stored form and not the text that was sent.
TEST(Settings, PatchAcceptsAndNormalisesValidValues) {
  struct Case {
    json patch;
    std::string key;
    json expected;
  };
  // Normalising drops a leading "@" and lowers the case of names, lowers the URL scheme, removes
  // the closing slash of api_url and trims blanks around node_bin. An empty username or api_url is
  // a valid value, while an empty node_bin is refused in the next test.
  const std::vector<Case> cases = {
      {{{"username", "@Creator.Name_1"}}, "username", "creator.name_1"},
      {{{"username", ""}}, "username", ""},
      {{{"ws_url", "WS://127.0.0.1:8081"}}, "ws_url", "ws://127.0.0.1:8081"},
      {{{"ws_url", "wss://relay.example.org/live?room=1"}}, "ws_url", "wss://relay.example.org/live?room=1"},
      {{{"ws_url", "ws://[::1]:9000"}}, "ws_url", "ws://[::1]:9000"},
      {{{"api_url", "https://points.example.org/"}}, "api_url", "https://points.example.org"},
      {{{"api_url", "http://127.0.0.1:3000"}}, "api_url", "http://127.0.0.1:3000"},
      {{{"api_url", ""}}, "api_url", ""},
      {{{"node_bin", " /usr/bin/node "}}, "node_bin", "/usr/bin/node"},
      {{{"auto_connect", false}}, "auto_connect", false},
      {{{"use_api", false}}, "use_api", false},
      {{{"start_node", true}}, "start_node", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    // Fresh settings for each row keep one row's value from reaching the next.
    const auto next = apply_settings_patch(Settings{}, c.patch);
    // The message is evaluated only on failure, so error() is not touched when the patch was
    // accepted.
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(settings_json(*next)[c.key], c.expected);
  }
}

TEST(Settings, PatchRefusesBadValuesAndChangesNothing) {
  // Rows differ from valid values in one respect where possible: 65 allowed letters are too long,
  // and port 99999 is above 65535. Plain http is refused for a public host although the loopback
  // address accepts it. Types are not converted either, so 1 does not pass for true, nor "yes" for
  // a boolean.
  const std::vector<json> patches = {
      {{"username", "bad name"}},
      {{"username", "émile"}},
      {{"username", std::string(65, 'a')}},
      {{"username", 12}},
      {{"ws_url", "http://127.0.0.1:8080"}},
      {{"ws_url", "ws://"}},
      {{"ws_url", "ws://user@127.0.0.1:8080"}},
      {{"ws_url", "ws://127.0.0.1:8080/#x"}},
      {{"ws_url", "ws://127.0.0.1:99999"}},
      {{"ws_url", "ws://127.0.0.1:8080/a b"}},
      {{"ws_url", "ws://" + std::string(2100, 'a')}},
      {{"api_url", "http://points.example.org"}},
      {{"api_url", "ftp://points.example.org"}},
      {{"node_bin", ""}},
      {{"node_bin", "node\nrm"}},
      {{"auto_connect", "yes"}},
      {{"use_api", 1}},
      // One bad member refuses the good ones beside it.
      {{"username", "fine"}, {"start_node", "no"}},
  };
  Settings current;
  current.username = "before";
  for (const auto& patch : patches) {
    SCOPED_TRACE(patch.dump());
    // The outcome is either complete settings or an error, so a caller never receives a
    // half-applied patch.
    const auto next = apply_settings_patch(current, patch);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().code, "INVALID_SETTINGS");
    EXPECT_FALSE(next.error().text.empty());
  }
}

TEST(Settings, PatchIgnoresUnknownMembersAndKeepsTheOthers) {
  Settings current;
  current.username = "kept";
  // The result starts from the current settings: members absent from the patch carry over, and
  // "theme" is skipped without refusing its neighbour.
  const auto next = apply_settings_patch(current, {{"auto_connect", false}, {"theme", "dark"}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->username, "kept");
  EXPECT_FALSE(next->auto_connect);
}

TEST(Settings, FileWithOneBadMemberKeepsTheGoodOnes) {
  // Reading a file is more lenient than applying a patch: each bad member falls back to its
  // default alone, where a patch would be refused as a whole.
  const Settings loaded = settings_from_file(
      {{"username", "ok_name"}, {"ws_url", "nonsense"}, {"auto_connect", false}, {"sign_in_host", "evil host"}});
  EXPECT_EQ(loaded.username, "ok_name");
  EXPECT_EQ(loaded.ws_url, std::string(kDefaultWsUrl));
  EXPECT_FALSE(loaded.auto_connect);
  EXPECT_EQ(loaded.sign_in_host, "www.tiktok.com");
}

TEST(Arguments, ReadsFoldersAndFixturesAndIgnoresTheRest) {
  // The second argument is the home folder, used only when no profile folder is given. Switches
  // outside the known fixtures, such as "--smoke-cards", do not enter the set.
  const Arguments given = parse_arguments(
      {"--server-dir", "/srv", "--config-dir", "/tmp/p", "--cards-fixture", "--smoke-cards", "--unknown"}, "/home/u");
  EXPECT_EQ(given.server_dir, "/srv");
  EXPECT_EQ(given.config_dir, "/tmp/p");
  EXPECT_EQ(given.fixtures, std::set<std::string>({"--cards-fixture"}));
  // Without "--config-dir" (or with it last, valueless) the user's folder is used.
  EXPECT_EQ(parse_arguments({"--config-dir"}, "/home/u").config_dir, "/home/u/.tiktoklive_app");
}

// A valueless or empty "--config-dir" counts as not given, so both the fixture set and the folder
// fall back together.
TEST(Arguments, FixturesNeedTheSelfTestFolder) {
  // Outside a self-test no profile folder is handed over: a fixture switch
  // then changes nothing, whatever its place on the line.
  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"--live-feed-fixture"},
           {"--viewer-fixture", "--server-dir", "/srv"},
           {"--cards-fixture", "--config-dir"},
           {"--config-dir", "", "--fusion-fixture"},
       }) {
    const Arguments given = parse_arguments(line, "/home/u");
    EXPECT_TRUE(given.fixtures.empty()) << line.front();
    EXPECT_EQ(given.config_dir, "/home/u/.tiktoklive_app");
  }
  // Here the folder follows the switch, so fixtures can be settled only once the whole line has
  // been read.
  EXPECT_EQ(parse_arguments({"--live-feed-fixture", "--config-dir", "/t/report.profile"}, "/home/u").fixtures,
            std::set<std::string>({"--live-feed-fixture"}));
}

TEST(Urls, OnlyThisComputerIsLoopback) {
  for (const char* host : {"127.0.0.1", "127.8.9.10", "localhost", "[::1]", "[0:0:0:0:0:0:0:1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // The whole host must match: "127.0.0.1.example.com" merely begins like a loopback address and
  // can resolve anywhere. The shorthand "127.1" is refused too, although some resolvers read it as
  // 127.0.0.1.
  for (const char* host : {"128.0.0.1", "127.0.0.1.example.com", "localhost.example.com", "[::2]", "127.1", "0.0.0.0",
                           "example.com"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(Clock, ReadsAndWritesIsoTimes) {
  EXPECT_EQ(iso_utc(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(parse_iso("2026-10-12T12:00:00Z"), 1791806400.0);
  // Half a second is exact in binary, so comparing the doubles for equality is sound here.
  EXPECT_EQ(parse_iso("2026-10-12T12:00:00.500Z"), 1791806400.5);
  // The offset is subtracted: 14:00 at +02:00 is 12:00 UTC.
  EXPECT_EQ(parse_iso("2026-10-12T14:00:00+02:00"), 1791806400.0);
  // These cover a day that does not exist, a blank in place of "T", a missing zone, plain words,
  // hour 24 and text after a valid time.
  for (const char* bad : {"2026-02-30T00:00:00Z", "2026-10-12 12:00:00Z", "2026-10-12T12:00:00", "yesterday",
                          "2026-10-12T24:00:00Z", "2026-10-12T12:00:00Zjunk"}) {
    EXPECT_FALSE(parse_iso(bad)) << bad;
  }
}

TEST(SessionLog, IdsKeepRisingThroughClearsAndReloads) {
  SessionLog log(3);
  // The five lines get ids 1 to 5, and a capacity of 3 leaves 3, 4 and 5.
  for (int i = 0; i < 5; ++i) log.add("line " + std::to_string(i), "t");
  EXPECT_EQ(log.size(), 3u);  // capacity keeps the newest
  // recent lists the oldest kept entry first, hence 3 and not 5.
  EXPECT_EQ(log.recent(10).front().id, 3u);
  // clear returns the last id handed out, not the three entries removed; the counter survives, so
  // the next line gets 6.
  EXPECT_EQ(log.clear(), 5u);
  EXPECT_EQ(log.add("after", "t").id, 6u);

  const SessionLog reloaded = SessionLog::from_file(log.file_json(), 3);
  EXPECT_EQ(reloaded.last_id(), 6u);
  SessionLog again = SessionLog::from_file(json::parse(R"({"next_id":2,"entries":[{"id":40,"time":"t","text":"x"}]})"));
  EXPECT_EQ(again.add("next", "t").id, 41u);  // a stale counter never goes below a stored id
  // since excludes the given id, leaving only the new entry 41.
  EXPECT_EQ(again.since(40, 10).size(), 1u);
}

TEST(LineReader, SkipsOverlongLinesAndKeepsTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The input holds a line over the limit of 50 and a last line with no line break. Its 117 bytes
  // fit in one atomic pipe write, so a short write is not expected.
  const std::string input = "short\n" + std::string(100, 'x') + "\nafter\nlast";
  // The writer closes its end after writing; without that the reader would never see the end of
  // input and the loop below would wait forever.
  std::thread writer([&] {
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
  });
  LineReader reader(fds[0], 50);
  std::vector<std::pair<std::string, bool>> lines;
  while (auto line = reader.next()) lines.emplace_back(line->text, line->too_long);
  // The thread uses input and fds by reference and must be joined before it is destroyed, or the
  // program terminates.
  writer.join();
  ::close(fds[0]);
  // An overlong line still yields an entry, with its text emptied and the flag set, and reading
  // resumes at the next line. The unfinished "last" is delivered at the end of input.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"short", false}, {"", true}, {"after", false}, {"last", false}};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace vey
