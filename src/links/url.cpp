/*
 * Turns text into a Url, optionally resolved against a base, and joins a Url back into text. The
 * input is cleaned first; then Parser::run walks it with a state machine that fills url_ and
 * gathers undecided text in one shared buffer until a delimiter settles what it is. A state hands
 * its character on to the next state by stepping the position back, because the loop always
 * advances afterwards. Components are stored already encoded, so href only has to add the
 * delimiters.
 */
#include "links/url.h"

#include <algorithm>
#include <cstddef>

#include "links/host.h"
#include "links/percent_encoding.h"

namespace brindle::links {
namespace {

// Bytes are read as 0 to 255, so -1 cannot be mistaken for one of them, not even for 0xFF.
constexpr int kEof = -1;

enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Accepts the "C|" spelling as well, which input may use; the path state rewrites it to "C:"
// before storing it.
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter pair must be a whole segment: "C:/x" and "C:" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
         });
}

// Encoded dots count like plain ones in either letter case, so "%2E" is a single-dot segment too.
bool is_single_dot_segment(std::string_view s) noexcept {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) noexcept {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Paths are kept serialised ("/a/b"): every segment starts with the one "/"
// that separates it, and no segment can hold a "/" of its own.
std::string_view first_segment(std::string_view path) noexcept {
  // For "/C:/x" the second slash is at index 3, so 3 - 1 = 2 characters are returned: "C:".
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// An empty segment adds just the slash, which is how a trailing "/" gets into the path: "/a"
// becomes "/a/".
void push_segment(Url& url, std::string_view segment) {
  url.path.push_back('/');
  url.path.append(segment);
}

// Drops the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty. The
// early return matters because rfind on an empty path gives npos, and erase would throw.
void shorten_path(Url& url) {
  if (url.path.empty()) return;
  // "file:///C:/.." stays on the drive.
  if (url.scheme == "file" && url.path.find('/', 1) == std::string::npos &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1)))
    return;
  url.path.erase(url.path.rfind('/'));
}

bool is_ascii_alnum(int c) noexcept {
  return c != kEof && (is_ascii_alpha(static_cast<unsigned char>(c)) || is_ascii_digit(static_cast<unsigned char>(c)));
}

// Browsers drop leading and trailing C0 controls and spaces and every tab or
// newline inside, and read ill-formed UTF-8 as U+FFFD. Most links need
// neither, so the copy is only made when something has to change.
std::string_view prepare_input(std::string_view input, std::string& scratch) {
  // The result views either the caller's text or `scratch`, so both must outlive its use.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);
  bool has_tab_or_newline = false;
  bool ascii = true;
  for (char ch : input) {
    if (ch == '\t' || ch == '\n' || ch == '\r') has_tab_or_newline = true;
    if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
  }
  const bool valid = ascii || is_valid_utf8(input);
  if (!has_tab_or_newline && valid) return input;
  // Ill-formed bytes are replaced before tabs and newlines go. The other way round, removing a tab
  // from the middle of a broken sequence could join its halves into a valid character.
  scratch = valid ? std::string(input) : utf8_with_replacement(input);
  std::erase_if(scratch, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return scratch;
}

// Good for a single run, which moves url_ out at the end. It only views the input and points at
// the base, so both must stay alive until run returns.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), size_(static_cast<std::ptrdiff_t>(input.size())), base_(base) {}

  std::expected<Url, UrlError> run();

 private:
  // Positions outside the input read as kEof, so lookahead such as at(p + 1) needs no bounds check
  // of its own.
  int at(std::ptrdiff_t i) const noexcept {
    return i >= 0 && i < size_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  // `i` may equal size_, which gives an empty view; beyond that substr throws.
  std::string_view from(std::ptrdiff_t i) const noexcept { return in_.substr(static_cast<std::size_t>(i)); }
  // Where the run of ordinary bytes that starts at `i` ends: at the first of
  // `stops`, or at the end of the input. States that only copy bytes until a
  // delimiter take such a run at once.
  template <char... Stops>
  std::ptrdiff_t run_end(std::ptrdiff_t i) const noexcept {
    for (; i < size_; ++i) {
      const char ch = in_[static_cast<std::size_t>(i)];
      if (((ch == Stops) || ...)) break;
    }
    return i;
  }
  std::string_view slice(std::ptrdiff_t from, std::ptrdiff_t to) const noexcept {
    return in_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Sets the scheme and special_ together, since the later states decide by special_ whether "\"
  // is a delimiter and whether a host is required.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  std::string_view in_;
  // Signed, because the position can step back to -1 before the loop advances it again.
  std::ptrdiff_t size_;
  // Null when there is no base; states that use it without a check are entered only after one.
  const Url* base_;
  Url url_;
  bool special_ = false;
};

std::expected<Url, UrlError> Parser::run() {
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  // While set, a ":" belongs to the host, so "[::1]:80" is split at the last colon and not at the
  // first.
  bool inside_brackets = false;
  bool password_token_seen = false;
  auto fail = [](UrlError e) { return std::unexpected(e); };

  // The end of input is visited as a character of its own, at p == size_. A state that steps back
  // there passes kEof on to the next state, so several states can finish their work before the
  // exit test after the switch ends the loop.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (c != kEof && is_ascii_alpha(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          // "file" is a special scheme as well, so it has to be tested before the general special
          // branches.
          if (url_.scheme == "file") {
            state = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state = State::special_relative_or_authority;
          } else if (special_) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            // No slash follows the colon, as in "mailto:x", so the rest is plain text without
            // segments.
            url_.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all ("a b:c", "/x"): read the input again as relative.
          buffer.clear();
          state = State::no_scheme;
          // The loop's ++p turns this into 0, the first character.
          p = -1;
        }
        break;

      case State::no_scheme:
        // A base with an opaque path has no segments to resolve against, so only a reference that
        // starts with "#" is accepted with it.
        if (base_ == nullptr || (base_->opaque_path && c != '#')) return fail(UrlError::missing_scheme);
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment.emplace();
          state = State::fragment;
        } else {
          // A file base has its own state because drive letters need extra care there.
          state = base_->scheme != "file" ? State::relative : State::file;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // base_ is set here: both ways into this state have tested it.
        set_scheme(base_->scheme);
        if (c == '/' || (special_ && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          // The base's query survives only if the reference is empty or starts with "#"; the
          // base's fragment is not taken over.
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            // The reference replaces the last segment of the base: "c" against "/a/b" gives
            // "/a/c".
            shorten_path(url_);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single leading slash keeps the authority but starts a new path, so the base's path
          // is not copied.
          copy_authority_from_base();
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the credentials, so it is put back in encoded
          // form: "a@b@h" has the username "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first colon separates the username from the password; later ones belong to
            // the password.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password : url_.username, static_cast<unsigned char>(ch),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(UrlError::missing_host);
          // Go back to the start of the host and read it again in the host state.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(UrlError::missing_host);
          auto host = parse_host(buffer, !special_);
          if (!host) return fail(host.error());
          url_.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          // Leaves the delimiter for path_start to read.
          --p;
          // The other schemes pass an empty buffer on to parse_host.
          if (special_ && buffer.empty()) return fail(UrlError::missing_host);
          auto host = parse_host(buffer, !special_);
          if (!host) return fail(host.error());
          url_.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (c != kEof && is_ascii_digit(static_cast<unsigned char>(c))) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checking after each digit keeps value small enough that the next multiplication
              // cannot overflow, however many digits follow. Leading zeros do no harm: "0080" is
              // 80.
              if (value > 65535) return fail(UrlError::invalid_port);
            }
            auto default_value = default_port(url_.scheme);
            if (default_value && *default_value == value) url_.port.reset();
            else url_.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(UrlError::invalid_port);
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from(p))) shorten_path(url_);
            else url_.path.clear();
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            std::string_view drive = first_segment(base_->path);
            if (!starts_with_windows_drive_letter(from(p)) && is_normalized_windows_drive_letter(drive))
              push_segment(url_, drive);
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the first path segment, not a
            // host; the buffer is kept and the path state takes it over.
            state = State::path;
          } else if (buffer.empty()) {
            url_.host.emplace();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url_.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          // This delimiter ends the segment in the buffer. Only a slash means that another segment
          // follows.
          const bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot_segment(buffer)) {
            shorten_path(url_);
            // A dot segment at the end leaves a trailing slash: "/a/b/.." becomes "/a/". If a
            // slash follows, the next segment brings its own, so "/a/../b" becomes "/b".
            if (!slash) push_segment(url_, "");
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) push_segment(url_, "");
          } else {
            // Only the first segment of a file path can be a drive. Storing it with ":" lets
            // shorten_path recognise it and keep it.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            push_segment(url_, buffer);
          }
          buffer.clear();
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          }
        } else {
          std::ptrdiff_t end = special_ ? run_end<'/', '\\', '?', '#'>(p) : run_end<'/', '?', '#'>(p);
          append_encoded(buffer, slice(p, end), EncodeSet::path);
          // The run holds at least the current byte, so end - 1 never lies before p and the loop
          // next sees the delimiter or the end.
          p = end - 1;
        }
        break;

      // "/" does not delimit anything here, and dot segments stay as written.
      case State::opaque_path:
        if (c == '?') {
          url_.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          std::ptrdiff_t end = run_end<'?', '#'>(p);
          append_encoded(url_.path, slice(p, end), EncodeSet::c0_control);
          p = end - 1;
        }
        break;

      case State::query:
        if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // Only "#" ends a query, so "?a?b" has the query "a?b".
          std::ptrdiff_t end = run_end<'#'>(p);
          append_encoded(*url_.query, slice(p, end), special_ ? EncodeSet::special_query : EncodeSet::query);
          p = end - 1;
        }
        break;

      case State::fragment:
        if (c != kEof) {
          // Nothing ends a fragment, so the rest is taken at once, further "#" characters
          // included.
          append_encoded(*url_.fragment, slice(p, size_), EncodeSet::fragment);
          p = size_ - 1;
        }
        break;
    }
    if (p >= size_) break;
  }
  return std::move(url_);
}

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
  // Declared here so that it outlives the parser, which may be viewing it. The returned Url owns
  // its strings and depends on neither text.
  std::string scratch;
  std::string_view prepared = prepare_input(input, scratch);
  return Parser(prepared, base).run();
}

}  // namespace

// Compares exactly, so the scheme must already be in lower case, as the scheme state stores it.
bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special but has no default port, so it gets nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  // The 16 covers ":", "//", the ":" and "@" of the credentials and a port of up to ":65535", 11
  // characters in all, so the appends below need no reallocation.
  out.reserve(scheme.size() + (host ? host->size() : 0) + path.size() + (query ? query->size() + 1 : 0) +
              (fragment ? fragment->size() + 1 : 0) + username.size() + password.size() + 16);
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    // A password alone still needs its colon, giving ":p@"; a username alone is written without
    // one, as "u@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this "/." a path starting with an empty segment would read back
    // as an authority ("sc:/.//x" is not "sc://x").
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

// Without a base, a relative reference such as "/x" fails with missing_scheme.
std::expected<Url, UrlError> parse_url(std::string_view input) { return parse(input, nullptr); }

// `base` is only read during the call; whatever the result takes from it is copied.
std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base) { return parse(input, &base); }

}  // namespace brindle::links
