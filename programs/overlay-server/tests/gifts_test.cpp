// The interactions overlay: pictures published per project with a revision
// check, and the hosted page that shows the newest one behind its link.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "gifts_board.h"
#include "gifts_routes.h"
#include "support/test_png.h"
#include "support/test_server.h"

namespace overlay_server::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kProject = "0123456789abcdef0123456789abcdef";
const std::string kOtherProject = "fedcba9876543210fedcba9876543210";

// The process id and the object's address keep directories of live instances apart, and the first
// remove_all clears what an earlier run may have left under the same name. Declare it before the
// board that uses it: locals are destroyed in reverse order, so the directory then outlives the
// board.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("gifts-board-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Two layers are tested: png_size judges the file's structure, and the board adds its own limits
// on the sides and on the number of bytes.
TEST(GiftsPicture, AcceptsOnlyWholePngFilesOfTheProjectSizes) {
  const std::string good = solid_png(320, 400, 0xff0080ffu);
  const auto size = png_size(good);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 320u);
  EXPECT_EQ(size->height, 400u);

  std::string no_ihdr = good;
  // A PNG starts with an 8-byte signature and the first chunk's 4-byte length, so offset 12 is
  // where that chunk's type stands.
  no_ihdr.replace(12, 4, "IDAT");
  struct Case {
    const char* name;
    std::string png;
  };
  // Each case but the empty one is derived from the good picture, so its refusal comes from the
  // one thing changed. The cut removes five bytes of the 12-byte chunk that closes a PNG.
  const Case refused[] = {
      {"empty", ""},
      {"jpeg", "\xff\xd8\xff\xe0" + good.substr(4)},
      {"cut short", good.substr(0, good.size() - 5)},
      {"header chunk not first", no_ihdr},
  };
  for (const auto& c : refused) EXPECT_FALSE(png_size(c.png)) << c.name;

  TempDir dir;
  GiftsBoard board(dir.path);
  // Both ends of the range, 320 and 1800, are taken. Each refused size has one side a single pixel
  // outside and the other well within, so width and height are tested separately.
  const struct {
    std::uint32_t width, height;
    bool taken;
  } sizes[] = {{320, 320, true}, {1800, 1800, true}, {319, 900, false}, {900, 1801, false}};
  std::uint64_t base = 0;
  for (const auto& c : sizes) {
    const GiftsUpload upload = board.publish("alice", kProject, base, solid_png(c.width, c.height, 0x000000ffu));
    EXPECT_EQ(std::holds_alternative<GiftsPublished>(upload), c.taken) << c.width << "x" << c.height;
    // The base must follow the board's revision, 0 to 1 to 2, and stay there on a refusal. With a
    // stale base an upload would end in a conflict, and the check above would count that as not
    // taken whatever the size.
    if (c.taken) ++base;
  }
  EXPECT_TRUE(std::holds_alternative<GiftsRefusal>(board.publish("alice", kProject, base, no_ihdr)));

  GiftsLimits small;
  // The limit is one byte below the size of a picture whose sides are fine, so only the byte count
  // can refuse it. The board has a directory of its own, where base 0 is still current.
  small.max_picture_bytes = good.size() - 1;
  GiftsBoard bounded(dir.path / "bounded", small);
  EXPECT_TRUE(std::holds_alternative<GiftsRefusal>(bounded.publish("alice", kProject, 0, good)));
}

TEST(GiftsBoard, TakesOneUploadPerRevisionAndKeepsItAcrossARestart) {
  TempDir dir;
  const std::string first = solid_png(320, 320, 0xff0000ffu);
  const std::string second = solid_png(320, 320, 0x00ff00ffu);
  std::string token;
  {
    // This board is destroyed at the end of the block. The one opened afterwards on the same
    // directory plays the server after a restart.
    GiftsBoard board(dir.path);
    auto issued = board.issue_link("alice", kProject);
    ASSERT_TRUE(issued);
    token = *issued;
    EXPECT_FALSE(board.picture("alice", kProject)) << "nothing published yet";

    // Two windows started from revision 0: the first wins, the second is told.
    const GiftsUpload won = board.publish("alice", kProject, 0, first);
    ASSERT_TRUE(std::holds_alternative<GiftsPublished>(won));
    EXPECT_EQ(std::get<GiftsPublished>(won).revision, 1u);
    const GiftsUpload lost = board.publish("alice", kProject, 0, second);
    ASSERT_TRUE(std::holds_alternative<GiftsConflict>(lost));
    // The conflict names the current revision, which tells the losing window what it is behind.
    EXPECT_EQ(std::get<GiftsConflict>(lost).revision, 1u);
    // An upload from a revision the server never had is no better.
    EXPECT_TRUE(std::holds_alternative<GiftsConflict>(board.publish("alice", kProject, 7, second)));
  }
  GiftsBoard reopened(dir.path);
  const GiftsAccess access = reopened.check(Credentials{"alice", token});
  EXPECT_EQ(access.access, Access::granted);
  EXPECT_EQ(access.project, kProject);
  const auto picture = reopened.picture("alice", kProject);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(fs::exists(picture->path));
  // Base 1 is accepted only if the revision survived the reopening; a count starting again at 0
  // would make this a conflict. `picture` was fetched before this upload, so the checks below
  // compare against revision 1.
  const GiftsUpload next = reopened.publish("alice", kProject, 1, second);
  ASSERT_TRUE(std::holds_alternative<GiftsPublished>(next));
  EXPECT_EQ(std::get<GiftsPublished>(next).revision, 2u);
  EXPECT_FALSE(fs::exists(picture->path)) << "the replaced revision's file is removed";
  EXPECT_NE(reopened.picture("alice", kProject)->etag, picture->etag);
}

// The project is found from the token, not named by the caller. A token shown under another
// streamer's name is unknown, while a replaced one is still recognised and reported as revoked.
TEST(GiftsBoard, ALinkOpensOneProjectOfOneStreamerUntilReplacedOrRevoked) {
  TempDir dir;
  GiftsBoard board(dir.path);
  const std::string first = *board.issue_link("alice", kProject);
  const std::string other = *board.issue_link("alice", kOtherProject);
  EXPECT_EQ(board.check(Credentials{"alice", other}).project, kOtherProject);
  EXPECT_EQ(board.check(Credentials{"bob", first}).access, Access::unknown);

  const std::string renewed = *board.issue_link("alice", kProject);
  EXPECT_EQ(board.check(Credentials{"alice", first}).access, Access::revoked);
  EXPECT_EQ(board.check(Credentials{"alice", renewed}).access, Access::granted);
  // The count covers links still in force: `first` already ended when it was replaced, so only
  // `renewed` is left, and a second call finds none.
  EXPECT_EQ(*board.revoke_links("alice", kProject), 1u);
  EXPECT_EQ(board.check(Credentials{"alice", renewed}).access, Access::revoked);
  EXPECT_EQ(board.check(Credentials{"alice", other}).access, Access::granted) << "other projects keep their link";
  EXPECT_EQ(*board.revoke_links("alice", kProject), 0u);
}

// ----------------------------------------------------------------- end to end

class GiftsOverlay : public SharedServerTest<GiftsOverlay> {
 protected:
  // EXPECT_EQ does not stop the test, so a failed request yields an empty token instead of parsing
  // a body that may not be JSON.
  static std::string link(const std::string& streamer, const std::string& project, const std::string& key) {
    const HttpReply reply = server().publish("POST", "/publish/" + streamer + "/gifts/" + project + "/link", key, "{}");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.status == 200 ? json::parse(reply.body).value("token", "") : std::string();
  }
  // Hands back the reply unchecked, because the tests use it for refused uploads as well.
  static HttpReply upload(const std::string& streamer, const std::string& project, const std::string& key,
                          std::uint64_t base, const std::string& png) {
    return server().publish("PUT", "/publish/" + streamer + "/gifts/" + project + "?base=" + std::to_string(base), key,
                            png, "image/png");
  }
};

TEST_F(GiftsOverlay, ThePageShowsTheNewestPictureOfItsProject) {
  const std::string key = server().publish_key("gifts_alice");
  const std::string token = link("gifts_alice", kProject, key);
  ASSERT_TRUE(token.starts_with("ovl_"));
  const std::string query = "?" + TestServer::credentials("gifts_alice", token);

  const HttpReply page = server().get("/overlays/gifts/overlay" + query);
  ASSERT_EQ(page.status, 200u);
  // The relative address resolves next to the page, to /overlays/gifts/picture, the path requested
  // below.
  EXPECT_NE(page.body.find("./picture"), std::string::npos);
  EXPECT_EQ(page.header("cache-control"), "no-store");
  // The link is valid here, so the missing picture gives 404 rather than the 401 or 403 of a
  // refused link.
  EXPECT_EQ(server().get("/overlays/gifts/picture" + query).status, 404u) << "nothing published yet";

  const std::string first = solid_png(400, 320, 0xff0080ffu);
  const HttpReply published = upload("gifts_alice", kProject, key, 0, first);
  ASSERT_EQ(published.status, 200u) << published.body;
  EXPECT_EQ(json::parse(published.body)["revision"], 1);
  const HttpReply shown = server().get("/overlays/gifts/picture" + query);
  ASSERT_EQ(shown.status, 200u);
  EXPECT_EQ(shown.body, first);
  EXPECT_EQ(shown.header("content-type"), "image/png");
  const std::string etag = shown.header("etag");
  ASSERT_FALSE(etag.empty());
  // Sending back the current etag gives 304; after the second upload the same etag is out of date
  // and brings the new picture with 200.
  EXPECT_EQ(server().get("/overlays/gifts/picture" + query, {{"If-None-Match", etag}}).status, 304u);

  // A second window still at revision 0 does not replace it.
  const HttpReply late = upload("gifts_alice", kProject, key, 0, solid_png(400, 320, 0x00ff00ffu));
  EXPECT_EQ(late.status, 409u);
  EXPECT_EQ(json::parse(late.body)["revision"], 1);
  // The conflict must also leave the stored picture untouched, not just report 409.
  EXPECT_EQ(server().get("/overlays/gifts/picture" + query).body, first);

  const std::string second = solid_png(400, 320, 0x0000ffffu);
  ASSERT_EQ(upload("gifts_alice", kProject, key, 1, second).status, 200u);
  const HttpReply changed = server().get("/overlays/gifts/picture" + query, {{"If-None-Match", etag}});
  ASSERT_EQ(changed.status, 200u);
  EXPECT_EQ(changed.body, second);

  // Revoked: the page and its picture are refused as revoked.
  ASSERT_EQ(server().publish("POST", "/publish/gifts_alice/gifts/" + kProject + "/revoke", key, "{}").status, 200u);
  // A revoked link gives 403, unlike the 401 the next test expects for credentials that do not
  // match.
  EXPECT_EQ(server().get("/overlays/gifts/overlay" + query).status, 403u);
  EXPECT_EQ(server().get("/overlays/gifts/picture" + query).status, 403u);
}

TEST_F(GiftsOverlay, RefusesWhatIsNotOneOfTheStreamersPictures) {
  const std::string key = server().publish_key("gifts_bob");
  const std::string other_key = server().publish_key("gifts_carol");
  const std::string token = link("gifts_bob", kProject, key);
  const std::string png = solid_png(320, 320, 0xffffffffu);

  // The requests run in order while the array is being built, and the checks come after. None may
  // publish, so base 0 stays current and each status comes from the fault its case names, not from
  // a conflict.
  const struct {
    const char* name;
    HttpReply reply;
    unsigned status;
  } cases[] = {
      // Without a valid key only a small body gets as far as its 401.
      {"no key", upload("gifts_bob", kProject, "", 0, "x"), 401},
      {"another streamer's key", upload("gifts_bob", kProject, other_key, 0, "x"), 401},
      {"large body without a valid key", upload("gifts_bob", kProject, other_key, 0, png), 413},
      {"not a PNG", upload("gifts_bob", kProject, key, 0, "GIF89a" + png), 400},
      {"too small", upload("gifts_bob", kProject, key, 0, solid_png(100, 320, 0xffffffffu)), 400},
      {"no base revision", server().publish("PUT", "/publish/gifts_bob/gifts/" + kProject, key, png, "image/png"), 400},
      {"project not in its form", upload("gifts_bob", "../../tokens", key, 0, "x"), 404},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.status, c.status) << c.name << ": " << c.reply.body;

  // Page credentials: a gifts link opens nothing but its project's page.
  const std::string query = "?" + TestServer::credentials("gifts_bob", token);
  // The token is genuine but belongs to gifts_bob, so the streamer's name has to match as well.
  EXPECT_EQ(server().get("/overlays/gifts/overlay?" + TestServer::credentials("gifts_carol", token)).status, 401u);
  EXPECT_EQ(server().get("/overlays/gifts/overlay?streamer=gifts_bob").status, 401u);
  // The token is now given twice. Both copies are the right one, yet the request is refused.
  EXPECT_EQ(server().get("/overlays/gifts/overlay" + query + "&token=" + token).status, 401u);
  EXPECT_EQ(server().get("/overlays/top-gift/config" + query).status, 401u);
  // The page token is offered as a publish key, which must fail even for the streamer it was
  // issued to.
  const HttpReply as_key = server().publish("GET", "/publish/gifts_bob/health", token);
  EXPECT_EQ(as_key.status, 401u);
}

}  // namespace
}  // namespace overlay_server::testing
