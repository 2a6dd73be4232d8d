#pragma once
// The web files every studio window shows are built into the program, brotli
// compressed, and decoded on every request: memory is spent once, on the
// compressed set, and nothing is read from disk at run time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindle {

struct AssetRecord {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::span<const std::uint8_t> compressed;
};

struct HashRecord {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;  // "'sha256-…'"
};

struct PageHashes {
  std::string_view page;
  std::span<const HashRecord> hashes;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets(std::span<const AssetRecord> assets, std::span<const HashRecord> script_hashes,
                 std::span<const PageHashes> page_hashes);

  // Fresh decoded bytes of the exact path, or nothing.
  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view path) const;
  bool contains(std::string_view path) const { return index_.contains(path); }
  // Every script hash, then the page's own inline hashes.
  std::vector<HashRecord> asset_csp_hashes(std::string_view page) const;
  std::span<const AssetRecord> records() const { return assets_; }

 private:
  std::span<const AssetRecord> assets_;
  std::span<const HashRecord> script_hashes_;
  std::unordered_map<std::string_view, const AssetRecord*> index_;
  std::unordered_map<std::string_view, const PageHashes*> pages_;
};

// What the asset scheme answers for one request.
struct ResolvedAsset {
  std::string path;  // the key that was found
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

// Turns the part of a request URL after the host ("/a/b.js?v=1#x") into the
// lookup key: query and fragment cut, one trailing "/" dropped, percent escapes
// decoded, "/" and "\" both separators, empty means "index.html".
std::string asset_key_for(std::string_view url_path);

// Lookup with the fallbacks key.html, key/index.html, /index.html. `debug`
// receives one line per miss.
std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view url_path,
                                           void (*debug)(const std::string&) = nullptr);

std::string mime_type_for(std::string_view path);

// The compiled-in set (generated at build time).
const EmbeddedAssets& builtin_assets();

}  // namespace brindle
