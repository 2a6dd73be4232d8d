// The data folder: tokens kept only as digests, revocation that survives a
// restart, settings and follows read back after a restart, and streamer
// names that are also file-system names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "atomic_file.h"
#include "follow_writer.h"
#include "store.h"

namespace overlay_server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both constants have the shape the store generates itself: the four characters "ovl_" and 43
// more, 47 in all. This one also includes an underscore and a dash, so those characters must be
// accepted in a supplied token.
const std::string kStoredToken = "ovl_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM0_-9";
const std::string kOther = "ovl_0000000000000000000000000000000000000000000";

// Each test gets its own empty folder. The folder outlives any Store opened on it, so closing one
// store and calling open() again on the same dir_ stands in for a server restart.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/overlay-store-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Records a failure and returns null when the folder cannot be opened. ASSERT macros cannot be
  // used in a function that returns a value, so each caller asserts the pointer before using it.
  std::unique_ptr<Store> open() {
    auto store = Store::open(dir_);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error());
    return store ? std::move(*store) : nullptr;
  }

  // Joins the contents of every regular file under dir_, at any depth, so a test can search all of
  // them for text that must not be on disk. A file that cannot be read adds nothing.
  std::string all_files_text() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      if (entry.is_regular_file()) text += read_file(entry.path(), 1 << 20).value_or("");
    }
    return text;
  }

  fs::path dir_;
};

TEST_F(StoreTest, KeepsTokensAsDigestsAndRemembersRevocationAcrossRestarts) {
  {
    // The inner scope destroys this store before the second open(), so what the reopened store
    // knows can only come from the files.
    auto store = open();
    ASSERT_TRUE(store);
    // A supplied token is adopted and returned as it is; with std::nullopt, as in the next call,
    // the store makes one up.
    ASSERT_EQ(store->issue_token("alice", "follow-alerts", kStoredToken).value_or(""), kStoredToken);
    const auto fresh = store->issue_token("alice", "follow-alerts", std::nullopt);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(fresh->size(), 47u);
    EXPECT_TRUE(fresh->starts_with("ovl_"));
    EXPECT_EQ(store->check({"alice", *fresh}, "follow-alerts"), Access::granted);

    // A token is valid only for the streamer and overlay it was issued for. Anywhere else the
    // answer is unknown, the same as for a token that was never issued.
    EXPECT_EQ(store->check({"alice", kStoredToken}, "follow-alerts"), Access::granted);
    EXPECT_EQ(store->check({"alice", kStoredToken}, "last-follow"), Access::unknown);
    EXPECT_EQ(store->check({"bob", kStoredToken}, "follow-alerts"), Access::unknown);
    EXPECT_EQ(store->check({"alice", kOther}, "follow-alerts"), Access::unknown);

    // Naming a token revokes that one alone, so the fresh token of the same overlay must still be
    // granted.
    const auto revoked = store->revoke("alice", "follow-alerts", kStoredToken);
    ASSERT_TRUE(revoked.has_value());
    EXPECT_EQ(revoked->size(), 1u);
    EXPECT_EQ(store->check({"alice", kStoredToken}, "follow-alerts"), Access::revoked);
    EXPECT_EQ(store->check({"alice", *fresh}, "follow-alerts"), Access::granted);
    // A revoked token cannot be brought back by issuing it again.
    EXPECT_FALSE(store->issue_token("alice", "follow-alerts", kStoredToken).has_value());

    // Searched while the store is still open and after one token was revoked, so neither a live
    // nor a revoked token may appear as plain text.
    const std::string files = all_files_text();
    EXPECT_EQ(files.find(kStoredToken), std::string::npos);
    EXPECT_EQ(files.find(*fresh), std::string::npos);
  }
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->check({"alice", kStoredToken}, "follow-alerts"), Access::revoked);
  // Revoking every token of the overlay takes the fresh one too.
  const auto all = reopened->revoke("alice", "follow-alerts", std::nullopt);
  ASSERT_TRUE(all.has_value());
  // The count covers only tokens that this call revoked. kStoredToken was revoked before the
  // restart, so of the two issued only one is left to count.
  EXPECT_EQ(all->size(), 1u);
}

TEST_F(StoreTest, ARenewedTokenIsTheOverlaysOnlyOneAndRenewingNeverRunsOut) {
  std::string renewed;
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->issue_token("alice", "top-gift", kStoredToken).has_value());
    ASSERT_TRUE(store->issue_token("alice", "top-gift", kOther).has_value());
    // The same token text under a second overlay is a separate grant, which the renewal of
    // top-gift must leave alone.
    ASSERT_TRUE(store->issue_token("alice", "last-follow", kStoredToken).has_value());
    const auto renewal = store->renew_token("alice", "top-gift");
    ASSERT_TRUE(renewal.has_value()) << renewal.error();
    renewed = renewal->token;
    // Renewing revokes all live tokens of the overlay, here kStoredToken and kOther, and then
    // issues a single new one.
    EXPECT_EQ(renewal->revoked.size(), 2u);
    EXPECT_EQ(store->check({"alice", kStoredToken}, "top-gift"), Access::revoked);
    EXPECT_EQ(store->check({"alice", kOther}, "top-gift"), Access::revoked);
    EXPECT_EQ(store->check({"alice", renewed}, "top-gift"), Access::granted);
    // Another overlay's link is not touched.
    EXPECT_EQ(store->check({"alice", kStoredToken}, "last-follow"), Access::granted);
  }
  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->check({"alice", kStoredToken}, "top-gift"), Access::revoked);
  EXPECT_EQ(reopened->check({"alice", renewed}, "top-gift"), Access::granted);
  // Far past the number of tokens an overlay keeps: each renewal still works.
  for (int i = 0; i < 150; ++i) {
    const auto renewal = reopened->renew_token("alice", "top-gift");
    ASSERT_TRUE(renewal.has_value()) << i << ": " << renewal.error();
    ASSERT_EQ(renewal->revoked.size(), 1u);
    // At this point renewed still holds the previous token. Both revoked and unknown pass, so the
    // store may forget old revoked tokens as long as it does not grant them.
    EXPECT_NE(reopened->check({"alice", renewed}, "top-gift"), Access::granted);
    renewed = renewal->token;
  }
  EXPECT_EQ(reopened->check({"alice", renewed}, "top-gift"), Access::granted);
}

TEST_F(StoreTest, ServesTheDefaultUntilSetAndReadsSettingsBackAfterARestart) {
  std::string etag;
  {
    auto store = open();
    ASSERT_TRUE(store);
    const ConfigEntry initial = store->config("alice", "top-gift");
    EXPECT_EQ(initial.body, R"({"settings":{}})");
    // The nested braces build the object {"settings":{"giftSize":300},"top":null}, so a null
    // member must be accepted too.
    const auto set = store->set_config("alice", "top-gift", json{{"settings", {{"giftSize", 300}}}, {"top", nullptr}});
    ASSERT_TRUE(set.has_value());
    EXPECT_NE(set->etag, initial.etag);
    etag = set->etag;
    // The body must be an object and the overlay must be a known one. The etag comparison after
    // the restart also shows that these refused calls left the saved settings unchanged.
    EXPECT_FALSE(store->set_config("alice", "top-gift", json::array()).has_value());
    EXPECT_FALSE(store->set_config("alice", "no-such-overlay", json::object()).has_value());
    ASSERT_TRUE(store->add_follow("alice", json{{"viewer_username", "v1"}}, std::nullopt).has_value());
    ASSERT_TRUE(store->add_follow("alice", json{{"viewer_username", "v2"}}, "2024-01-01T00:00:00.000Z").has_value());
  }
  auto store = open();
  ASSERT_TRUE(store);
  const ConfigEntry read = store->config("alice", "top-gift");
  // The etag has to be the same after a restart, or a client holding the old one would see a
  // change where there was none.
  EXPECT_EQ(read.etag, etag);
  EXPECT_EQ(json::parse(read.body)["settings"]["giftSize"], 300);
  const auto latest = store->latest_follow("alice");
  ASSERT_TRUE(latest.has_value());
  // Numbering starts at 1 for the streamer: v1 took 1, v2 took 2, and v3 below takes 3.
  EXPECT_EQ(latest->sequence, 2u);
  EXPECT_EQ(latest->viewer["viewer_username"], "v2");
  EXPECT_EQ(latest->requested_at, "2024-01-01T00:00:00.000Z");
  // Sequences go on growing after the restart.
  EXPECT_EQ(store->add_follow("alice", json{{"viewer_username", "v3"}}, std::nullopt)->sequence, 3u);
}

TEST_F(StoreTest, TheFollowWriterKeepsTheNewestContentOfEachFile) {
  const fs::path first = dir_ / "one" / "last-follow.json";
  const fs::path second = dir_ / "two" / "last-follow.json";
  // A regular file stands where a folder is needed, so the write below it fails whatever the
  // user's permissions are.
  std::ofstream(dir_ / "not-a-folder") << "x";
  {
    FollowWriter writer(std::chrono::milliseconds(50));
    for (int i = 1; i <= 200; ++i) writer.put(first, std::to_string(i));
    // A file that cannot be written costs only itself.
    writer.put(dir_ / "not-a-folder" / "last-follow.json", "lost");
    writer.put(second, "other");
    // The reads that follow rely on flush() returning only once the waiting writes have been
    // tried. The failed file must not keep the second one from being written.
    writer.flush();
    EXPECT_EQ(read_file(first, 1024).value_or(""), "200");
    EXPECT_EQ(read_file(second, 1024).value_or(""), "other");
    // Deliberately not flushed, so the destructor at the end of the scope has to write it.
    writer.put(first, "201");
  }  // stopping writes what still waits
  EXPECT_EQ(read_file(first, 1024).value_or(""), "201");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "one").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. The folder "one" was made by the writer and
  // must be open to its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(StoreTest, DotNamedStreamersStayInsideTheirOwnFolder) {
  auto store = open();
  ASSERT_TRUE(store);
  // Used unchanged as folder names, these would point at "streamers" itself and at dir_, so the
  // tokens of ".." would land in dir_/tokens.json. The "@" prefix turns them into ordinary names.
  for (const std::string streamer : {".", ".."}) {
    SCOPED_TRACE(streamer);
    ASSERT_TRUE(store->issue_token(streamer, "fusion", kStoredToken).has_value());
    ASSERT_TRUE(store->set_config(streamer, "fusion", json{{"settings", json::object()}}).has_value());
  }
  EXPECT_TRUE(fs::exists(dir_ / "streamers" / "@." / "tokens.json"));
  EXPECT_TRUE(fs::exists(dir_ / "streamers" / "@.." / "settings" / "fusion.json"));
  EXPECT_FALSE(fs::exists(dir_ / "tokens.json"));
  EXPECT_FALSE(fs::exists(dir_ / "settings"));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "settings"));
  EXPECT_EQ(store->check({"..", kStoredToken}, "fusion"), Access::granted);
  EXPECT_EQ(store->check({".", kStoredToken}, "fusion"), Access::granted);
  // The prefix cannot help with a slash, since "@../x" would still be split into two path parts,
  // so such a name is refused.
  EXPECT_FALSE(store->issue_token("../x", "fusion", kStoredToken).has_value());
}

TEST_F(StoreTest, RestrictsOnlyTheFoldersItMakes) {
  // These bits add up to 0755. Opening the store must leave a folder that already exists as it
  // was, while folders made below it get 0700 and the token file 0600.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->issue_token("alice", "cards", kStoredToken).has_value());
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "streamers").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "streamers" / "@alice").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_ / "streamers" / "@alice" / "tokens.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, AcceptsOnlyPngPictures) {
  auto store = open();
  ASSERT_TRUE(store);
  const std::string id = "0123456789abcdef0123456789abcdef";
  // The eight bytes are the PNG signature. What follows is not real image data, yet the picture is
  // accepted below.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  EXPECT_FALSE(store->put_picture("alice", id, "GIF89a").has_value());
  // This id differs from the valid one only in having upper-case hex letters, and that is enough
  // to refuse it.
  EXPECT_FALSE(store->put_picture("alice", "0123456789ABCDEF0123456789abcdef", png).has_value());
  // Neither refused call may leave a picture behind under the valid id.
  EXPECT_FALSE(store->picture("alice", id).has_value());
  ASSERT_TRUE(store->put_picture("alice", id, png).has_value());
  const auto path = store->picture("alice", id);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(read_file(*path, 1024), png);
  EXPECT_FALSE(store->picture("bob", id).has_value());
}

TEST_F(StoreTest, ADamagedFileLosesOnlyWhatItHeld) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->issue_token("alice", "top-gift", kStoredToken).has_value());
    ASSERT_TRUE(store->set_config("alice", "top-gift", json{{"settings", {{"a", 1}}}}).has_value());
  }
  // Opening the stream truncates the file, so the broken text replaces the saved settings. The
  // first store is already closed, so the next one has to read this from disk.
  std::ofstream(dir_ / "streamers" / "@alice" / "settings" / "top-gift.json") << "{not json";
  auto store = open();
  ASSERT_TRUE(store);
  // Unreadable settings fall back to the default body, and the store still opens. Tokens live in a
  // separate file, so the link goes on working.
  EXPECT_EQ(store->config("alice", "top-gift").body, R"({"settings":{}})");
  EXPECT_EQ(store->check({"alice", kStoredToken}, "top-gift"), Access::granted);
}

TEST_F(StoreTest, CardsAfterASequenceAreThoseStillKept) {
  auto store = open();
  ASSERT_TRUE(store);
  const CardEvent first = store->add_card("alice", "e1", "stats", json::object(), std::nullopt);
  const CardEvent second = store->add_card("alice", "e2", "stats", json::object(), std::nullopt);
  EXPECT_GT(second.sequence, first.sequence);
  // The given sequence is excluded: asking after the first card's number returns only e2.
  const auto missed = store->cards_after("alice", first.sequence);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed.front().event_id, "e2");
  // Cards are kept per streamer, so bob gets an empty list and none of alice's cards, even from
  // sequence 0.
  EXPECT_TRUE(store->cards_after("bob", 0).empty());
}

}  // namespace
}  // namespace overlay_server
