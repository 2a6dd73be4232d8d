/*
 * Unpacks a ustar archive into a folder and reads the voice manifest found there. unpack_pack
 * walks the archive one 512-byte header at a time: it checks the header, splits the entry's name
 * into path components, makes the folders above it and copies the data, stopping at the first
 * thing it does not accept. read_manifest is run afterwards on the unpacked folder and hands the
 * parsed JSON to parse_manifest, which takes the manifest whole or not at all.
 */
#include "voice_pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vey::tts {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxDepth = 16;
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Goes on after short reads and signals until `size` bytes are in. False means an error or an
// early end; `at_eof` becomes true only when the end came before the first byte, which tells an
// end between blocks from a cut inside one.
bool read_exact(int fd, char* out, std::size_t size, bool& at_eof) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      at_eof = got == 0;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// A write may take fewer bytes than it was given, so the rest is offered again until nothing is
// left.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A text that fills its whole field has no closing NUL, so the length bounds the search: a
// 100-character name does not run on into the next field.
std::string field(const char* header, std::size_t offset, std::size_t length) {
  const char* start = header + offset;
  return std::string(start, strnlen(start, length));
}

// Octal number of a header field: digits, then spaces or NULs. The base-256
// form (sizes over 8 GiB) is refused along with anything else unusual.
std::optional<std::uint64_t> octal(const char* header, std::size_t offset, std::size_t length) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < length && header[offset + i] == ' ') ++i;
  bool digits = false;
  for (; i < length; ++i) {
    const char c = header[offset + i];
    if (c >= '0' && c <= '7') {
      // Refused well before the multiplication by 8 could overflow. For example, "0000644" gives
      // 6*64 + 4*8 + 4 = 420.
      if (value >> 60) return std::nullopt;
      value = value * 8 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else if (c == ' ' || c == '\0') {
      break;
    } else {
      return std::nullopt;
    }
  }
  // Past the first space or NUL only padding may follow, so "12 34" is refused rather than read as
  // its first number.
  for (; i < length; ++i) {
    if (header[offset + i] != ' ' && header[offset + i] != '\0') return std::nullopt;
  }
  // A field of padding alone is an error, not a zero.
  if (!digits) return std::nullopt;
  return value;
}

// The sum runs over the whole header with the checksum's own eight bytes (148 to 155) counted as
// spaces, since it cannot include itself. Bytes are added as unsigned: 0xC3 in a name counts as
// 195, not -61.
bool checksum_ok(const char* header) {
  const auto stored = octal(header, 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
  }
  return sum == *stored;
}

// The entry's path as components under the folder, or why it is refused.
std::expected<std::vector<std::string>, PackError> components_of(const std::string& name) {
  if (name.empty()) return std::unexpected(PackError::Corrupt);
  if (name.front() == '/') return std::unexpected(PackError::Escape);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // `<=` allows one more round after a closing slash, which yields an empty part and is skipped:
  // "a//b/./c/" gives a, b, c. A name such as "./" gives no parts, which unpack_pack accepts for a
  // folder but not for a file.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // Refused wherever it stands, even in "a/../b", which would stay inside: parts are never
    // resolved against each other.
    if (part == "..") return std::unexpected(PackError::Escape);
    if (part.size() > 255) return std::unexpected(PackError::Corrupt);
    for (const unsigned char c : part) {
      if (c < 0x20 || c == 0x7f) return std::unexpected(PackError::Corrupt);
    }
    parts.push_back(part);
  }
  if (parts.size() > kMaxDepth) return std::unexpected(PackError::Escape);
  return parts;
}

// Makes the folders above an entry. Only folders we created ourselves can
// exist under `root` (no link is ever written), yet lstat checks it anyway.
bool make_folders(const fs::path& root, const std::vector<std::string>& parts, std::size_t count) {
  fs::path at = root;
  for (std::size_t i = 0; i < count; ++i) {
    at /= parts[i];
    // An archive may list a folder before its files, twice, or not at all; creating first and
    // looking at EEXIST afterwards covers all three. A file standing where a folder is needed
    // fails the check below.
    if (::mkdir(at.c_str(), 0755) == 0) continue;
    if (errno != EEXIST) return false;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

}  // namespace

// The only way to succeed is to reach a block of zeros: an archive that stops without one, even
// right after a complete entry, is Corrupt. One with no entries succeeds, so the caller still has
// to look for the manifest.
std::expected<void, PackError> unpack_pack(const fs::path& archive, const fs::path& folder) {
  Fd in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(PackError::Write);
  std::array<char, kBlock> header{};
  std::vector<char> buffer(64 * 1024);
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  for (;;) {
    bool eof = false;
    if (!read_exact(in.fd, header.data(), kBlock, eof)) return std::unexpected(PackError::Corrupt);
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) return {};  // end of archive
    if (!checksum_ok(header.data())) return std::unexpected(PackError::Corrupt);
    if (std::memcmp(header.data() + 257, "ustar", 5) != 0) return std::unexpected(PackError::Corrupt);
    if (++entries > kMaxPackEntries) return std::unexpected(PackError::Corrupt);

    const char type = header[156];
    const auto size = octal(header.data(), 124, 12);
    if (!size) return std::unexpected(PackError::Corrupt);
    std::string name = field(header.data(), 0, 100);
    const std::string prefix = field(header.data(), 345, 155);
    // ustar splits a long path over two fields: prefix "data/fr" and name "x.bin" mean
    // "data/fr/x.bin". They are joined before components_of runs, so its checks see the full path.
    if (!prefix.empty()) name = prefix + "/" + name;

    // A NUL type is the older mark of a regular file, and '7' is a contiguous file whose data is
    // laid out in the same way.
    const bool regular = type == '0' || type == '\0' || type == '7';
    const bool directory = type == '5';
    if (type == '1' || type == '2' || type == '3' || type == '4' || type == '6') {
      return std::unexpected(PackError::Link);
    }
    // Extended headers (pax, GNU long names) could rename what follows: a
    // pack is plain ustar, so they are refused rather than half understood.
    if (!regular && !directory) return std::unexpected(PackError::Corrupt);

    const auto parts = components_of(name);
    if (!parts) return std::unexpected(parts.error());
    if (directory) {
      // Folder data is not skipped here, so a size other than 0 would make the next read take data
      // for a header.
      if (*size != 0) return std::unexpected(PackError::Corrupt);
      if (!make_folders(folder, *parts, parts->size())) return std::unexpected(PackError::Write);
      continue;
    }
    if (parts->empty()) return std::unexpected(PackError::Corrupt);
    unpacked += *size;
    // Checked on the announced size, before the file is created, and summed over all files. A size
    // field holds at most 12 octal digits, so the sum cannot wrap before this test.
    if (unpacked > kMaxUnpackedBytes) return std::unexpected(PackError::Corrupt);
    if (!make_folders(folder, *parts, parts->size() - 1)) return std::unexpected(PackError::Write);

    fs::path target = folder;
    for (const auto& part : *parts) target /= part;
    // O_EXCL: a second entry of the same name is refused, never merged.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return std::unexpected(errno == EEXIST ? PackError::Corrupt : PackError::Write);
    std::uint64_t left = *size;
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      bool short_eof = false;
      if (!read_exact(in.fd, buffer.data(), chunk, short_eof)) return std::unexpected(PackError::Corrupt);
      if (!write_all(out.fd, buffer.data(), chunk)) return std::unexpected(PackError::Write);
      left -= chunk;
    }
    // The installer renames the folder into place later; syncing now puts each file's content on
    // disk before the voice's name appears.
    if (::fsync(out.fd) != 0) return std::unexpected(PackError::Write);
    // Data is padded to whole blocks.
    const std::size_t padding = static_cast<std::size_t>((kBlock - *size % kBlock) % kBlock);
    // A 700-byte file uses 188 bytes of its last block and leaves 324 of padding. At 1024 bytes
    // the outer remainder turns 512 into 0, and nothing is skipped.
    bool pad_eof = false;
    if (padding > 0 && !read_exact(in.fd, buffer.data(), padding, pad_eof)) return std::unexpected(PackError::Corrupt);
  }
}

std::optional<VoiceManifest> parse_manifest(const json& value) {
  static const std::regex kVoice("[a-z]{2,3}(-[a-z0-9]{1,8}){0,3}");
  static const std::regex kVariant("[a-z0-9_]{0,16}");
  if (!value.is_object()) return std::nullopt;
  const json* format = member(value, "format");
  const json* engine = member(value, "engine");
  const json* voice = member(value, "voice");
  const json* variants = member(value, "variants");
  // An empty result from as_unsigned also differs from 1, so a format of the wrong type is refused
  // here as well.
  if (!format || as_unsigned(*format) != 1u) return std::nullopt;
  if (!engine || *engine != "espeak-ng") return std::nullopt;
  // The name reaches espeak-ng, which looks it up as a file name: only the
  // plain form of a language tag may pass.
  if (!voice || !voice->is_string() || !std::regex_match(voice->get<std::string>(), kVoice)) return std::nullopt;
  if (!variants || !variants->is_array() || variants->empty() || variants->size() > 32) return std::nullopt;
  VoiceManifest out;
  out.espeak_voice = voice->get<std::string>();
  for (const json& item : *variants) {
    if (!item.is_object()) return std::nullopt;
    VoiceVariant variant;
    if (const json* name = member(item, "variant")) {
      if (!name->is_string() || !std::regex_match(name->get<std::string>(), kVariant)) return std::nullopt;
      variant.variant = name->get<std::string>();
    }
    // An absent key keeps the default of VoiceVariant. A present one must lie in its range, as
    // nothing is clamped: a "rate" of 500 refuses the whole manifest, not just this variant.
    auto number = [&](const char* key, int low, int high, int& into) {
      const json* found = member(item, key);
      if (!found) return true;
      const auto n = as_unsigned(*found);
      if (!n || *n < static_cast<std::uint64_t>(low) || *n > static_cast<std::uint64_t>(high)) return false;
      into = static_cast<int>(*n);
      return true;
    };
    if (!number("pitch", 0, 100, variant.pitch) || !number("range", 0, 100, variant.range) ||
        !number("rate", 80, 450, variant.rate)) {
      return std::nullopt;
    }
    out.variants.push_back(std::move(variant));
  }
  return out;
}

std::optional<VoiceManifest> read_manifest(const fs::path& folder) {
  const fs::path path = folder / kManifestFile;
  struct stat info {};
  // lstat does not follow links, so a link named like the manifest is refused just as a missing
  // file is. The size is tested before reading to bound the memory used.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxManifestBytes) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that could not be opened leaves the stream failed without end-of-file, and ends here.
  if (!in && !in.eof()) return std::nullopt;
  const auto parsed = parse_json(text.str(), 16);
  if (!parsed) return std::nullopt;
  return parse_manifest(*parsed);
}

}  // namespace vey::tts
