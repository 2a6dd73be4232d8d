// Request URL → embedded file, with the fallbacks a single-page app needs.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

#include "config/embedded_assets.h"

namespace {

using brindle::AssetRecord;
using brindle::EmbeddedAssets;
using brindle::HashRecord;
using brindle::PageHashes;

// Compresses plain text files into the Brotli blobs that EmbeddedAssets decodes, and owns the
// paths, blobs and hash lists for as long as the assets built over them.
class AssetSet {
 public:
  explicit AssetSet(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [path, content] : files) {
      // size has two roles: it goes in as the capacity of out and the encoder overwrites it with
      // the length it really produced. Without the later resize the blob would carry unused bytes
      // after the compressed data.
      std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::vector<std::uint8_t> out(size);
      BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
      out.resize(size);
      paths_.push_back(path);
      blobs_.push_back(std::move(out));
    }
    // The records are made in a second pass, when every path and blob has its final place in the
    // set.
    for (std::size_t i = 0; i < paths_.size(); ++i) records_.push_back({paths_[i], blobs_[i]});
    // EmbeddedAssets is built last because it takes the finished lists; the optional lets the
    // member exist empty until then.
    assets_.emplace(records_, hashes_, pages_);
  }
  const EmbeddedAssets& assets() const { return *assets_; }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> blobs_;
  std::vector<AssetRecord> records_;
  // The same entry stands here twice on purpose: AssetHashes expects both back, so removing
  // repeats would fail there.
  std::vector<HashRecord> hashes_{{HashRecord::Kind::Script, "'sha256-A'"}, {HashRecord::Kind::Script, "'sha256-A'"}};
  std::vector<PageHashes> pages_;
  std::optional<EmbeddedAssets> assets_;
};

// Built on the first call and shared by the tests, which can only read it.
const AssetSet& fixture() {
  static const AssetSet set({
      {"/index.html", "<!doctype html>app"},
      {"/assets/index-1.js", "console.log(1)"},
      {"/follows/last-follow/app.js", "follow()"},
      {"/follows/last-follow/preview.html", "<p>preview</p>"},
      {"/cards/preview.html", "<p>cards</p>"},
      {"/special/fusion/index.html", "<p>fusion</p>"},
      {"/likes/goals.html", "<p>goals</p>"},
      {"/a b/c.css", "body{}"},
  });
  return set;
}

// The key drops the query and fragment, decodes percent escapes, turns backslashes into slashes,
// collapses doubled slashes and cuts a trailing one. An empty path or a lone slash means the app
// document.
TEST(AssetKey, NormalisesTheRequestPath) {
  struct Case {
    std::string url, key;
  };
  const std::vector<Case> cases{
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html#journal", "/index.html"},
      {"/follows/last-follow/app.js?v=1.3.1", "/follows/last-follow/app.js"},
      {"/cards/", "/cards"},
      {"//assets//index-1.js", "/assets/index-1.js"},
      {"/assets\\index-1.js", "/assets/index-1.js"},
      {"/a%20b/c.css", "/a b/c.css"},
  };
  for (const auto& c : cases) EXPECT_EQ(brindle::asset_key_for(c.url), c.key) << c.url;
}

// A key that matches no file can still find key + ".html" or key + "/index.html": "/likes/goals"
// gives "/likes/goals.html" and "/special/fusion/" gives its folder's index. Only when these miss
// does the app document answer.
TEST(AssetLookup, FallsBackToTheAppDocument) {
  struct Case {
    std::string url, path, mime;
  };
  const std::vector<Case> cases{
      {"/index.html#journal", "/index.html", "text/html"},
      {"/follows/last-follow/app.js?v=1.3.1", "/follows/last-follow/app.js", "text/javascript"},
      {"/cards/", "/index.html", "text/html"},                     // no index.html in that folder
      {"/special/fusion/", "/special/fusion/index.html", "text/html"},
      {"/likes/goals", "/likes/goals.html", "text/html"},
      {"/cards/missing/picture.png", "/index.html", "text/html"},  // missing file → page document
      {"/Assets/index-1.js", "/index.html", "text/html"},          // case matters
      {"/a%20b/c.css", "/a b/c.css", "text/css"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> misses;
    // A static needs no capture, so the lambda stays captureless and still reaches the list. It is
    // aimed again in each round because misses is a new vector each time.
    static std::vector<std::string>* sink = nullptr;
    sink = &misses;
    auto found = brindle::resolve_asset(fixture().assets(), c.url, [](const std::string& line) { sink->push_back(line); });
    ASSERT_TRUE(found) << c.url;
    EXPECT_EQ(found->path, c.path) << c.url;
    EXPECT_EQ(found->mime, c.mime) << c.url;
    // Only requests that ended at the app document without naming it are checked for log lines.
    // "/cards/" logs three, the last naming the key "/cards"; "/index.html#journal" is skipped
    // because it is a direct hit.
    if (c.path == "/index.html" && c.url.find("/index.html") == std::string::npos) {
      ASSERT_EQ(misses.size(), 3u) << c.url;
      EXPECT_EQ(misses.back(), "Asset `" + brindle::asset_key_for(c.url) + "` not found; fallback to index.html");
    }
  }
}

// Both results are alive when their addresses are compared, so different pointers prove separate
// buffers.
TEST(AssetLookup, DecodesFreshBytesEachTime) {
  auto a = fixture().assets().get_asset("/assets/index-1.js");
  auto b = fixture().assets().get_asset("/assets/index-1.js");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::string(a->begin(), a->end()), "console.log(1)");
  EXPECT_NE(a->data(), b->data());
  EXPECT_FALSE(fixture().assets().get_asset("/assets/index-1.JS"));
}

// The app document is the last fallback, so a set without "/index.html" has nothing left to
// return.
TEST(AssetLookup, WithoutAnAppDocumentAMissIsAFailure) {
  AssetSet bare(std::vector<std::pair<std::string, std::string>>{{"/assets/x.js", "x"}});
  EXPECT_FALSE(brindle::resolve_asset(bare.assets(), "/nothing"));
}

// The fixture lists no per-page hashes, and the page still receives the script hashes.
TEST(AssetHashes, PageGetsEveryScriptHash) {
  auto hashes = fixture().assets().asset_csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 2u);  // identical files keep identical, repeated entries
  EXPECT_EQ(hashes[0].source, "'sha256-A'");
}

// The extension is matched without regard to case, unlike the path lookup, and a name without one
// gets the generic binary type.
TEST(MimeTypes, ScriptsAreServedAsScripts) {
  EXPECT_EQ(brindle::mime_type_for("/x/app.js"), "text/javascript");
  EXPECT_EQ(brindle::mime_type_for("/x/a.WEBP"), "image/webp");
  EXPECT_EQ(brindle::mime_type_for("/x/font.ttf"), "font/ttf");
  EXPECT_EQ(brindle::mime_type_for("/x/noext"), "application/octet-stream");
}

}  // namespace
