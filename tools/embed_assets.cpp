// Build step: compresses every file of the front-end build output with brotli
// into one blob that the shell links in, and writes the lookup table, the
// script hashes for the page policy, and each page's inline-script hashes.
//
//   embed_assets <dist dir> <out blob> <out source>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// prepare_html writes these markers into the pages as nonce values, and they go into the blob as
// they are; code that replaces them must look for the same text.
constexpr std::string_view kScriptNonce = "__BRINDLE_SCRIPT_NONCE__";
constexpr std::string_view kStyleNonce = "__BRINDLE_STYLE_NONCE__";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string brotli(const std::string& data, int quality) {
  std::size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  // The encoder's bound is 0 when the size is too large for it to compute, so a plain margin is
  // used instead.
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  // out_size goes in as the capacity of the buffer and comes back as the compressed length, which
  // is why the string is cut to it afterwards.
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

// Packs three bytes into 24 bits and writes them as four characters of six bits, padding a short
// last group with '='. The single byte "M" gives "TQ==", and a 32-byte digest gives 44 characters
// with one '='.
std::string base64(const unsigned char* data, std::size_t size) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    unsigned v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    if (i + 2 < size) v |= data[i + 2];
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += i + 1 < size ? table[(v >> 6) & 63] : '=';
    out += i + 2 < size ? table[v & 63] : '=';
  }
  return out;
}

// Scripts stored with CR LF are hashed in their LF form, as the web engine
// sees the same text either way.
std::string sha256_source(std::string text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dropping the CR of each pair makes "a\r\nb" hash the same as "a\nb".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(lf.data(), lf.size(), digest, &len, EVP_sha256(), nullptr);
  // The single quotes belong to the hash source syntax of a content security policy.
  return "'sha256-" + base64(digest, len) + "'";
}

std::string lower(std::string s) {
  // Each byte maps to one byte, so positions found in the lowered copy are valid in the original.
  // The unsigned parameter matters because tolower is undefined for negative values, which UTF-8
  // bytes can be in a plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Finds inline <script> and <style> elements; hashes the scripts and gives
// every inline element a nonce placeholder unless it carries a nonce already.
std::string prepare_html(const std::string& html, std::vector<std::string>& inline_hashes) {
  std::string out;
  std::string low = lower(html);
  std::size_t pos = 0;
  while (true) {
    std::size_t script = low.find("<script", pos);
    std::size_t style = low.find("<style", pos);
    // npos is the largest value, so the minimum picks whichever element comes first and is npos
    // only when neither is left.
    std::size_t start = std::min(script, style);
    if (start == std::string::npos) break;
    bool is_script = start == script;
    std::size_t tag_end = low.find('>', start);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(start, tag_end - start);
    std::string close = is_script ? "</script" : "</style";
    std::size_t body_end = low.find(close, tag_end);
    if (body_end == std::string::npos) break;
    // A style element is always inline, whereas a script with a src attribute is external: it gets
    // neither a nonce nor an inline hash.
    bool inline_element = !is_script || tag.find(" src=") == std::string::npos;
    out += html.substr(pos, start - pos);
    std::string open_tag = html.substr(start, tag_end - start);
    // The tag text stops before '>', so the attribute can simply be appended: <script
    // type="module"> becomes <script type="module" nonce="__BRINDLE_SCRIPT_NONCE__">.
    if (inline_element && tag.find(" nonce=") == std::string::npos)
      open_tag += std::string(" nonce=\"") + std::string(is_script ? kScriptNonce : kStyleNonce) + "\"";
    out += open_tag;
    std::string body = html.substr(tag_end + 1, body_end - tag_end - 1);
    // The body is copied out unchanged, so the hash taken here still matches the page that is
    // embedded.
    if (is_script && inline_element) inline_hashes.push_back(sha256_source(body));
    out += '>';
    out += body;
    // The search resumes at the closing tag, which the next round or the final append copies. Its
    // slash keeps it from being taken for an opening tag.
    pos = body_end;
  }
  // Copies what follows the last complete element, including a tag left unclosed, as it was.
  out += html.substr(pos);
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      // An octal escape ends after three digits, so a digit that follows in the text cannot be
      // drawn into it, as could happen with a hex escape. The two bytes of "é" become \303\251.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <dist dir> <out blob> <out source>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  // Checked before either output is opened, so a missing front-end build does not empty the
  // results of an earlier run.
  if (!fs::exists(dist / "index.html")) {
    std::cerr << "embed_assets: " << dist << " has no index.html; build the front end first (npm run build)\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory order is unspecified; sorting gives the same offsets and tables for the same input.
  std::sort(files.begin(), files.end());

  std::ofstream blob(argv[2], std::ios::binary);
  struct Entry { std::string path; std::size_t offset, size; };
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  std::size_t offset = 0;
  for (const auto& file : files) {
    std::string path = "/" + fs::relative(file, dist).generic_string();
    std::string data = read_file(file);
    if (ends_with(path, ".js")) script_hashes.push_back(sha256_source(data));
    if (ends_with(path, ".html")) {
      std::vector<std::string> inline_hashes;
      // The page is rewritten before it is compressed, so the blob holds the version with nonce
      // markers.
      data = prepare_html(data, inline_hashes);
      page_hashes[path] = std::move(inline_hashes);
    }
    // Images, fonts and video hardly shrink: spend the effort on text.
    bool text = ends_with(path, ".js") || ends_with(path, ".css") || ends_with(path, ".html") ||
                ends_with(path, ".json") || ends_with(path, ".svg") || ends_with(path, ".txt") ||
                ends_with(path, ".md");
    std::string packed = brotli(data, text ? 11 : 5);
    blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    // The offset is where the file's compressed bytes start: packed sizes of 500 and 300 give
    // offsets 0 and 500 and a total of 800.
    entries.push_back({path, offset, packed.size()});
    offset += packed.size();
  }
  // Closing flushes the blob to disk, where the generated source will need it complete.
  blob.close();

  std::ofstream src(argv[3]);
  // The assembler reads the blob when the generated source is compiled, so the blob must still be
  // there. The absolute path makes this independent of the folder the compiler runs in.
  src << "// Generated by tools/embed_assets from the front-end build output.\n"
      << "#include \"config/embedded_assets.h\"\n\n"
      << "extern \"C\" const unsigned char brindle_assets_blob[];\n"
      << "asm(\".section .rodata\\n.balign 16\\n.global brindle_assets_blob\\nbrindle_assets_blob:\\n.incbin "
      << "\\\"" << fs::absolute(argv[2]).string() << "\\\"\\n.previous\");\n\n"
      << "namespace brindle {\nnamespace {\n"
      << "using K = HashRecord::Kind;\n";
  src << "const AssetRecord kAssets[] = {\n";
  for (const auto& e : entries)
    src << "  {" << cpp_string(e.path) << ", {brindle_assets_blob + " << e.offset << ", " << e.size << "}},\n";
  src << "};\nconst HashRecord kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) src << "  {K::Script, " << cpp_string(h) << "},\n";
  // C++ has no arrays of zero length, so an empty list gets one filler record. The count written
  // into builtin_assets stays 0, which keeps the filler out of use.
  if (script_hashes.empty()) src << "  {K::Script, \"\"},\n";
  src << "};\n";
  int n = 0;
  for (const auto& [page, hashes] : page_hashes) {
    src << "const HashRecord kPage" << n++ << "[] = {";
    for (const auto& h : hashes) src << "{K::Script, " << cpp_string(h) << "}, ";
    // The closing record likewise keeps a page without inline scripts from producing an empty
    // array; the count in kPages leaves it out.
    src << "{K::Script, \"\"}};\n";
  }
  src << "const PageHashes kPages[] = {\n";
  // The map is walked in the same order as before, so restarting the counter pairs each page with
  // its own kPage array.
  n = 0;
  for (const auto& [page, hashes] : page_hashes)
    src << "  {" << cpp_string(page) << ", {kPage" << n++ << ", " << hashes.size() << "}},\n";
  src << "};\n}  // namespace\n\n"
      << "const EmbeddedAssets& builtin_assets() {\n"
      << "  static const EmbeddedAssets assets(kAssets, {kScriptHashes, " << script_hashes.size() << "}, kPages);\n"
      << "  return assets;\n}\n\n}  // namespace brindle\n";
  std::cout << "embedded " << entries.size() << " files, " << offset << " bytes compressed\n";
  return 0;
}
