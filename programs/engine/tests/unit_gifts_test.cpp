// The interactions overlay's publication ("dynamic_gifts") with a recording
// publisher: links, uploads in slices, and revisions that never let one
// window silently replace another's composition.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "overlays/gifts_publication.h"
#include "tts/speech.h"

namespace vey::overlays {
namespace {

using test::TempDir;

const std::string kStreamer = "gifts_smoke";
const std::string kProject = "7d0f3c1e-9b1a-4c55-8d4e-2a6f0e1b9c33";

// Enough of a PNG for the engine: the signature and a header chunk with the
// size, then `size` bytes in all.
std::string fake_png(std::size_t size, std::uint32_t width = 900, std::uint32_t height = 600) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  png.resize(std::max(size, png.size()), 'p');
  return png;
}

class GiftsPublicationTest : public ::testing::Test {
 protected:
  GiftsPublicationTest() { reopen(); }

  void reopen() {
    gifts_ = std::make_unique<GiftsPublication>(GiftsOptions{
        .config_dir = dir_.path(), .persistent = true, .overlay_host = "overlays.example", .publisher = recorder_});
    gifts_->load();
  }

  json call(json data) {
    data["streamer"] = kStreamer;
    if (!data.contains("project")) data["project"] = kProject;
    auto answer = gifts_->operation(data);
    return answer ? *answer : json{{"refused", answer.error().code}, {"text", answer.error().text}};
  }

  // begin, every slice of 512 KiB in order, and nothing else.
  json start_upload(std::uint64_t revision, const std::string& png, std::size_t* slices = nullptr) {
    const json begun = call({{"action", "begin"}, {"revision", revision}});
    if (!begun.contains("upload")) return begun;
    std::size_t index = 0;
    for (std::size_t at = 0; at < png.size(); at += 512 * 1024, ++index) {
      const json sent = call({{"action", "chunk"}, {"upload", begun["upload"]}, {"index", index},
                              {"chunk", tts::base64(std::string_view(png).substr(at, 512 * 1024))}});
      if (!sent.is_null()) return sent;
    }
    if (slices) *slices = index;
    return begun;
  }

  json upload(std::uint64_t revision, const std::string& png) {
    const json begun = start_upload(revision, png);
    if (!begun.contains("upload")) return begun;
    return call({{"action", "publish"}, {"upload", begun["upload"]}});
  }

  TempDir dir_;
  std::shared_ptr<RecordingPublisher> recorder_ = std::make_shared<RecordingPublisher>();
  std::unique_ptr<GiftsPublication> gifts_;
};

TEST(GiftsBase64, DecodesOnlyStrictBase64) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},          {"TWFu", "Man"},   {"TWE=", "Ma"},   {"TQ==", "M"},     {"TQ=", std::nullopt},
      {"T===", std::nullopt}, {"TQ==TWFu", std::nullopt}, {"TW-u", std::nullopt}, {"TW u", std::nullopt},
      {"TQ=a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  const std::string all = [] {
    std::string out;
    for (int i = 0; i < 256; ++i) out.push_back(static_cast<char>(i));
    return out;
  }();
  EXPECT_EQ(decode_base64(tts::base64(all)), all);
}

TEST_F(GiftsPublicationTest, PublishesInSlicesBehindAPermanentLink) {
  const json fresh = call({{"action", "context"}});
  EXPECT_EQ(fresh["project"], kProject);
  EXPECT_EQ(fresh["revision"], 0);
  EXPECT_TRUE(fresh["link"].is_null());
  EXPECT_EQ(fresh["published"], false);

  const json ensured = call({{"action", "ensure"}});
  const std::string link = ensured["link"].get<std::string>();
  EXPECT_TRUE(link.starts_with("https://overlays.example/overlays/gifts/overlay?streamer=gifts_smoke&token=ovl_")) << link;
  EXPECT_EQ(call({{"action", "ensure"}})["link"], link) << "an existing link is kept";

  // 1,048,577 bytes: three slices, 0, 1 and 2.
  const std::string png = fake_png(1024 * 1024 + 1, 1280, 720);
  std::size_t slices = 0;
  const json begun = start_upload(0, png, &slices);
  ASSERT_TRUE(begun.contains("upload")) << begun;
  EXPECT_EQ(slices, 3u);
  const json published = call({{"action", "publish"}, {"upload", begun["upload"]}});
  EXPECT_FALSE(published.contains("conflict")) << published;
  EXPECT_EQ(published["revision"], 1);
  EXPECT_EQ(published["published"], true);
  EXPECT_EQ(published["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(published["width"], 1280);
  EXPECT_EQ(published["bytes"], png.size());
  EXPECT_EQ(published["link"], link);
  const auto& stored = recorder_->gifts.at({kStreamer, gifts_project_key(kProject)});
  EXPECT_EQ(stored.png, png);

  // The context survives a restart of the engine.
  reopen();
  EXPECT_EQ(call({{"action", "context"}}), published);

  // Rotating gives a new link; revoking leaves none, and nothing publishes then.
  const json rotated = call({{"action", "rotate"}});
  EXPECT_NE(rotated["link"], link);
  EXPECT_EQ(rotated["revision"], 1);
  const json revoked = call({{"action", "revoke"}});
  EXPECT_TRUE(revoked["link"].is_null());
  EXPECT_TRUE(recorder_->gifts.at({kStreamer, gifts_project_key(kProject)}).token.empty());
  EXPECT_EQ(upload(1, png)["conflict"], true);
}

TEST_F(GiftsPublicationTest, TwoWindowsFromOneRevisionOneWinsTheOtherIsToldOfTheConflict) {
  call({{"action", "ensure"}});
  const std::string first = fake_png(2000);
  const std::string second = fake_png(3000);
  const json window_a = start_upload(0, first);
  const json window_b = start_upload(0, second);
  ASSERT_TRUE(window_a.contains("upload") && window_b.contains("upload"));

  EXPECT_EQ(call({{"action", "publish"}, {"upload", window_a["upload"]}})["revision"], 1);
  const json lost = call({{"action", "publish"}, {"upload", window_b["upload"]}});
  EXPECT_EQ(lost["conflict"], true);
  EXPECT_EQ(recorder_->gifts.at({kStreamer, gifts_project_key(kProject)}).png, first);
  // The late window learns of it at once when it starts from the old revision again.
  EXPECT_EQ(call({{"action", "begin"}, {"revision", 0}})["conflict"], true);

  // Changed online, by another computer: reported, and the reload that
  // follows starts from the server's revision.
  recorder_->gifts[{kStreamer, gifts_project_key(kProject)}].revision = 5;
  EXPECT_EQ(upload(1, second)["conflict"], true);
  EXPECT_EQ(recorder_->gifts.at({kStreamer, gifts_project_key(kProject)}).png, first);
  const json reloaded = call({{"action", "context"}});
  EXPECT_EQ(reloaded["revision"], 5);
  EXPECT_EQ(upload(5, second)["revision"], 6);
}

TEST_F(GiftsPublicationTest, RefusesBrokenUploadsAndForeignData) {
  call({{"action", "ensure"}});
  const json begun = call({{"action", "begin"}, {"revision", 0}});
  const std::string slice = tts::base64(fake_png(100));

  // A slice out of order breaks the upload for good.
  EXPECT_EQ(call({{"action", "chunk"}, {"upload", begun["upload"]}, {"index", 1}, {"chunk", slice}})["refused"],
            "GIFTS_PUBLICATION");
  EXPECT_EQ(call({{"action", "publish"}, {"upload", begun["upload"]}})["text"], "Envoi de la composition interrompu. Réessaie.");

  const struct {
    const char* name;
    json data;
    const char* code;
  } cases[] = {
      {"unknown action", {{"action", "erase"}}, "UNKNOWN_ACTION"},
      {"no revision", {{"action", "begin"}}, "INVALID_DATA"},
      {"streamer form", {{"action", "context"}, {"streamer", "Not A Name"}}, "INVALID_DATA"},
      {"empty project", {{"action", "context"}, {"project", ""}}, "INVALID_DATA"},
      {"project too long", {{"action", "context"}, {"project", std::string(501, 'p')}}, "INVALID_DATA"},
      {"unknown upload", {{"action", "chunk"}, {"upload", "nope"}, {"index", 0}, {"chunk", slice}}, "GIFTS_PUBLICATION"},
  };
  for (const auto& c : cases) {
    json data = c.data;
    if (!data.contains("project")) data["project"] = kProject;
    if (!data.contains("streamer")) data["streamer"] = kStreamer;
    auto answer = gifts_->operation(data);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().code, c.code) << c.name;
  }

  // Not base64, and a slice above 512 KiB, are refused without ending the upload.
  const json other = call({{"action", "begin"}, {"revision", 0}});
  EXPECT_EQ(call({{"action", "chunk"}, {"upload", other["upload"]}, {"index", 0}, {"chunk", "*notbase64*"}})["refused"],
            "INVALID_DATA");
  EXPECT_EQ(call({{"action", "chunk"}, {"upload", other["upload"]}, {"index", 0},
                  {"chunk", tts::base64(std::string(512 * 1024 + 1, 'x'))}})["refused"],
            "INVALID_DATA");
  // An upload of another project is not this one's.
  EXPECT_EQ(call({{"action", "chunk"}, {"project", "other"}, {"upload", other["upload"]}, {"index", 0}, {"chunk", slice}})["refused"],
            "GIFTS_PUBLICATION");
  // What is no PNG never reaches the server.
  ASSERT_TRUE(call({{"action", "chunk"}, {"upload", other["upload"]}, {"index", 0}, {"chunk", tts::base64("GIF89a....")}}).is_null());
  EXPECT_EQ(call({{"action", "publish"}, {"upload", other["upload"]}})["text"], "La composition envoyée n’est pas une image PNG.");
  EXPECT_EQ((recorder_->gifts[{kStreamer, gifts_project_key(kProject)}].revision), 0u);

  // Cancelled: gone, and cancelling again is no failure.
  const json cancelled = call({{"action", "begin"}, {"revision", 0}});
  EXPECT_TRUE(call({{"action", "cancel"}, {"upload", cancelled["upload"]}}).is_null());
  EXPECT_TRUE(call({{"action", "cancel"}, {"upload", cancelled["upload"]}}).is_null());
  EXPECT_EQ(call({{"action", "publish"}, {"upload", cancelled["upload"]}})["refused"], "GIFTS_PUBLICATION");
}

TEST_F(GiftsPublicationTest, RefusesACompositionAboveTwentyMebibytes) {
  call({{"action", "ensure"}});
  const json begun = call({{"action", "begin"}, {"revision", 0}});
  const std::string slice = tts::base64(std::string(512 * 1024, 'x'));
  json last;
  for (std::size_t index = 0; index <= 40; ++index) {
    last = call({{"action", "chunk"}, {"upload", begun["upload"]}, {"index", index}, {"chunk", slice}});
    if (!last.is_null()) break;
  }
  EXPECT_EQ(last["text"], "Composition PNG trop volumineuse.");
}

}  // namespace
}  // namespace vey::overlays
