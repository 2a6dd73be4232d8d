/*
 * Serves the built-in web files from memory: a URL path becomes a lookup key, the key selects a
 * brotli-compressed record, and the record is decoded into new bytes with a MIME type.
 * resolve_asset drives this, calling asset_key_for once and then get_asset for up to four
 * candidate paths. The constructor builds two indexes over tables the caller owns, and the lookups
 * only read them. asset_csp_hashes stands apart and collects the hash sources for a page's policy.
 */
#include "config/embedded_assets.h"

#include <brotli/decode.h>

#include <array>
#include <cctype>

namespace brindle {

// No table data is copied: the spans, map keys and record pointers all refer to the caller's
// arrays, which must outlive this object. For a duplicate path or page, emplace keeps the first
// entry.
EmbeddedAssets::EmbeddedAssets(std::span<const AssetRecord> assets, std::span<const HashRecord> script_hashes,
                               std::span<const PageHashes> page_hashes)
    : assets_(assets), script_hashes_(script_hashes) {
  index_.reserve(assets.size());
  for (const auto& record : assets_) index_.emplace(record.path, &record);
  for (const auto& page : page_hashes) pages_.emplace(page.page, &page);
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get_asset(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  const auto& data = it->second->compressed;
  std::vector<std::uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  std::array<std::uint8_t, 65536> chunk{};
  BrotliDecoderResult result;
  // Each round hands over at most 64 KiB, so 150,000 decoded bytes need at least three. Truncated
  // data ends the loop asking for more input, which the check below turns into nullopt rather than
  // a partial file.
  do {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::vector<HashRecord> EmbeddedAssets::asset_csp_hashes(std::string_view page) const {
  std::vector<HashRecord> out(script_hashes_.begin(), script_hashes_.end());
  // A page without an entry of its own still gets the shared script hashes.
  if (auto it = pages_.find(page); it != pages_.end())
    out.insert(out.end(), it->second->hashes.begin(), it->second->hashes.end());
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both digits must be present and hexadecimal, otherwise the percent sign is copied as it
    // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%zz" stays unchanged.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

}  // namespace

std::string asset_key_for(std::string_view url_path) {
  // Cut before decoding, so an escaped %3F or %23 stays part of the name instead of starting a
  // query or fragment.
  auto cut = url_path.find_first_of("?#");
  if (cut != std::string_view::npos) url_path = url_path.substr(0, cut);
  if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
  std::string decoded = percent_decode(url_path);
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";
  std::string key;
  std::size_t start = 0;
  // Puts one slash before each non-empty piece: "a//b\c.js" becomes "/a/b/c.js". Decoding came
  // first, so an escaped slash separates as well.
  while (start <= rest.size()) {
    auto end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) {
      key += '/';
      key += rest.substr(start, end - start);
    }
    start = end + 1;
  }
  // Reached when only separators were left, as with "///".
  if (key.empty()) key = "/index.html";
  return key;
}

std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view url_path,
                                           void (*debug)(const std::string&)) {
  const std::string key = asset_key_for(url_path);
  // An asset that fails to decode counts as a miss too, and the search goes on with the next
  // candidate.
  auto found = [&](const std::string& path) -> std::optional<ResolvedAsset> {
    auto bytes = assets.get_asset(path);
    if (!bytes) return std::nullopt;
    return ResolvedAsset{path, std::move(*bytes), mime_type_for(path)};
  };
  if (auto hit = found(key)) return hit;
  if (debug) debug("Asset `" + key + "` not found; fallback to " + key + ".html");
  if (auto hit = found(key + ".html")) return hit;
  if (debug) debug("Asset `" + key + "` not found; fallback to " + key + "/index.html");
  if (auto hit = found(key + "/index.html")) return hit;
  if (debug) debug("Asset `" + key + "` not found; fallback to index.html");
  // A missing "/a.js" therefore ends as the index page with type text/html; path in the result
  // tells which key was served.
  return found("/index.html");
}

std::string mime_type_for(std::string_view path) {
  auto dot = path.find_last_of('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : path.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The size must equal the number of entries: a larger one would leave empty pairs, and those
  // would match a path without an extension.
  static const std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},        {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},          {"json", "application/json"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},       {"webp", "image/webp"},
      {"svg", "image/svg+xml"},     {"gif", "image/gif"},         {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},         {"webm", "video/webm"},       {"ttf", "font/ttf"},
      {"otf", "font/otf"},          {"woff", "font/woff"},        {"woff2", "font/woff2"},
      {"txt", "text/plain"},        {"md", "text/markdown"},      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
  }};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace brindle
