// The interactions overlay's publication ("dynamic_gifts") with a recording
// publisher: links, uploads in slices, and revisions that never let one
// window silently replace another's composition.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "overlays/gifts_pictures.h"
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


// ---- gift pictures fetched for the page

const std::vector<std::string> kMediaDomains = {"tiktokcdn.com", "ibyteimg.com"};

TEST(GiftPictureAddress, OnlyHttpsOnTheMediaDomains) {
  struct Case {
    std::string url;
    std::optional<std::pair<std::string, std::string>> want;
  };
  using Address = std::pair<std::string, std::string>;
  const std::vector<Case> cases{
      {"https://p16-webcast.tiktokcdn.com/img/rose.png~tplv-obj.png", Address{"p16-webcast.tiktokcdn.com", "/img/rose.png~tplv-obj.png"}},
      {"https://tiktokcdn.com/a.webp?x=1", Address{"tiktokcdn.com", "/a.webp?x=1"}},
      {"HTTPS://P16.IBYTEIMG.COM/a.png", Address{"p16.ibyteimg.com", "/a.png"}},
      {"https://p16.tiktokcdn.com:443/a.png", Address{"p16.tiktokcdn.com", "/a.png"}},
      {"http://p16.tiktokcdn.com/a.png", std::nullopt},
      {"https://p16.tiktokcdn.com:8443/a.png", std::nullopt},
      {"https://eviltiktokcdn.com/a.png", std::nullopt},
      {"https://tiktokcdn.com.example.org/a.png", std::nullopt},
      {"https://user@p16.tiktokcdn.com/a.png", std::nullopt},
      {"https://127.0.0.1/a.png", std::nullopt},
      {"https://p16.tiktokcdn.com/a.png#top", std::nullopt},
      {"https://p16.tiktokcdn.com/a b.png", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_address(c.url, kMediaDomains), c.want) << c.url;
}

TEST(GiftPictureBytes, AnsweredByTheirSignatureOnly) {
  using namespace std::string_view_literals;
  const std::string png("\x89PNG\r\n\x1a\n rest", 13);
  EXPECT_EQ(picture_data_url(png), "data:image/png;base64," + tts::base64(png));
  EXPECT_EQ(picture_data_url("\xff\xd8\xff\xe0jfif")->substr(0, 23), "data:image/jpeg;base64,");
  EXPECT_EQ(picture_data_url("GIF89a....")->substr(0, 22), "data:image/gif;base64,");
  EXPECT_EQ(picture_data_url("RIFF\x10\0\0\0WEBPVP8 "sv)->substr(0, 23), "data:image/webp;base64,");
  for (const std::string_view other : {"<svg xmlns='http://www.w3.org/2000/svg'/>"sv, "RIFF\x10\0\0\0WAVEfmt "sv, ""sv, "GIF8"sv}) {
    EXPECT_EQ(picture_data_url(other), std::nullopt) << other;
  }
}

class GiftPicturesTest : public ::testing::Test {
 protected:
  GiftPictures make(std::size_t cache_entries = 4) {
    return GiftPictures(GiftPictureOptions{
        .media_domains = kMediaDomains,
        .fetch =
            [this](const std::string& host, const std::string& target) {
              asked_.push_back(host + target);
              const auto found = answers_.find(host + target);
              return found == answers_.end() ? HttpsResponse{} : found->second;
            },
        .now_ms = [this] { return now_; },
        .max_bytes = 64,
        .cache_entries = cache_entries,
        .retry_after_ms = 1000});
  }

  std::map<std::string, HttpsResponse> answers_;
  std::vector<std::string> asked_;
  std::int64_t now_ = 0;
  const std::string png_ = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
};

TEST_F(GiftPicturesTest, FetchesAllowedPicturesOnceAndRefusesEverythingElse) {
  answers_["p16.tiktokcdn.com/rose.png"] = {200, png_};
  answers_["p16.tiktokcdn.com/page.html"] = {200, "<!doctype html><script>alert(1)</script>"};
  answers_["p16.tiktokcdn.com/big.png"] = {200, png_ + std::string(64, 'x')};
  answers_["p16.tiktokcdn.com/moved.png"] = {302, ""};
  auto pictures = make();
  EXPECT_EQ(pictures.picture("https://p16.tiktokcdn.com/rose.png"), picture_data_url(png_));
  EXPECT_EQ(pictures.picture("https://p16.tiktokcdn.com/rose.png"), picture_data_url(png_));
  for (const std::string refused : {"https://p16.tiktokcdn.com/page.html", "https://p16.tiktokcdn.com/big.png",
                                    "https://p16.tiktokcdn.com/moved.png", "https://p16.tiktokcdn.com/gone.png"}) {
    EXPECT_EQ(pictures.picture(refused), std::nullopt) << refused;
  }
  // Addresses off the media domains are never even asked for.
  EXPECT_EQ(pictures.picture("https://example.org/rose.png"), std::nullopt);
  EXPECT_EQ(pictures.picture("http://p16.tiktokcdn.com/rose.png"), std::nullopt);
  EXPECT_EQ(asked_, (std::vector<std::string>{"p16.tiktokcdn.com/rose.png", "p16.tiktokcdn.com/page.html",
                                              "p16.tiktokcdn.com/big.png", "p16.tiktokcdn.com/moved.png",
                                              "p16.tiktokcdn.com/gone.png"}));
}

TEST_F(GiftPicturesTest, AFailedPictureWaitsBeforeItIsAskedForAgain) {
  auto pictures = make();
  EXPECT_EQ(pictures.picture("https://p16.tiktokcdn.com/late.png"), std::nullopt);
  answers_["p16.tiktokcdn.com/late.png"] = {200, png_};
  now_ = 999;
  EXPECT_EQ(pictures.picture("https://p16.tiktokcdn.com/late.png"), std::nullopt);
  EXPECT_EQ(asked_.size(), 1u);
  now_ = 1000;
  EXPECT_EQ(pictures.picture("https://p16.tiktokcdn.com/late.png"), picture_data_url(png_));
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(GiftPicturesTest, TheCacheKeepsTheMostRecentlyUsedPictures) {
  for (const std::string name : {"a", "b", "c"}) answers_["p16.tiktokcdn.com/" + name] = {200, png_ + name};
  auto pictures = make(2);
  const auto get = [&](const std::string& name) { return pictures.picture("https://p16.tiktokcdn.com/" + name); };
  get("a");
  get("b");
  get("a");  // "b" is now the oldest
  get("c");
  const std::size_t before = asked_.size();
  EXPECT_EQ(get("a"), picture_data_url(png_ + "a"));
  EXPECT_EQ(asked_.size(), before);
  EXPECT_EQ(get("b"), picture_data_url(png_ + "b"));
  EXPECT_EQ(asked_.size(), before + 1);
}

}  // namespace
}  // namespace vey::overlays
