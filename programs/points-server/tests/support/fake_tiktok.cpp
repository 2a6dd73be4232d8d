/*
 * Runs a small HTTP server on a background thread inside the test process and plays the OAuth
 * provider. The thread takes one connection at a time, reads one request, lets answer() choose the
 * reply and closes the connection. Codes registered by the test are exchanged for tokens, which
 * are remembered with their user so that later refresh, user information and revocation calls can
 * be checked against them. The test's thread and the server thread share these maps and the call
 * log, all under one mutex. A code has to be registered before the client presents it.
 */
#include "fake_tiktok.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace points::testing {

namespace {

using json = nlohmann::json;

// Gives lowercase hex, 64 characters for SHA-256. The result is compared as text, so a challenge
// registered in upper case or in base64 would not match.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xa7 becomes "a7".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Returns -1 for anything but a hex digit, which is how decode() recognises an escape that is not
// one.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding. An incomplete or malformed escape is kept as it stands, so "100%" stays
// "100%".
std::string decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      // Skips the two digits; the loop itself steps over the percent sign.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits on & and = before decoding, so an escaped %26 or %3D inside a value does not cut it. When
// a name is repeated, the last value wins.
std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(at, end - at);
    const auto eq = pair.find('=');
    // Only the first = separates, so "a=b=c" gives a the value "b=c". Without any =, the whole
    // piece is the name and the value is empty.
    out[decode(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

// Header names are case-insensitive in HTTP, so they are lowered before being compared. Only ASCII
// letters change.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads one HTTP/1.1 request (headers, then Content-Length bytes).
bool read_request(int fd, std::string& method, std::string& target, std::string& authorization, std::string& body) {
  std::string data;
  char buffer[4096];
  std::size_t header_end = std::string::npos;
  // A read may end anywhere, even inside the blank line, so the search runs over everything
  // received so far.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Ten seconds without data end the request, so a silent client cannot hold the only server
    // thread for good.
    if (::poll(&p, 1, 10'000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > 1 << 20) return false;
  }
  const std::string head = data.substr(0, header_end);
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  // If the first space is missing, the second search merely starts at 0 again, so both results can
  // be checked together here.
  if (first_space == std::string::npos || second_space == std::string::npos) return false;
  method = head.substr(0, first_space);
  target = head.substr(first_space + 1, second_space - first_space - 1);
  std::size_t length = 0;
  // Points at the line break before a header, which skips the request line. The last header has no
  // break after it, because the head was cut before the blank line.
  std::size_t line = head.find("\r\n");
  while (line != std::string::npos) {
    const std::size_t next = head.find("\r\n", line + 2);
    const std::string header = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
    const auto colon = header.find(':');
    if (colon != std::string::npos) {
      const std::string name = lower(header.substr(0, colon));
      std::string value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") length = std::stoul(value);
      if (name == "authorization") authorization = value;
    }
    line = next;
  }
  // The last read may already have brought part of the body, so the loop below fetches only what
  // is still missing.
  body = data.substr(header_end + 4);
  while (body.size() < length) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  // Drops bytes beyond the announced length. Without a Content-Length header the length is 0 and
  // the body is empty.
  body.resize(length);
  return true;
}

}  // namespace

FakeTiktok::FakeTiktok(std::string client_key, std::string client_secret)
    : client_key_(std::move(client_key)), client_secret_(std::move(client_secret)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the initialiser, so the system picks a free one, and getsockname() below
  // reads back which it was. Tests running side by side therefore do not compete for a port.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake TikTok cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the socket and the port are set. A client may connect even before the
  // thread runs, since the listening socket already queues connections.
  thread_ = std::thread([this] { serve(); });
}

// The thread still polls the listening socket, so it is joined before the socket is closed. When
// idle it sees the flag within about 50 ms.
FakeTiktok::~FakeTiktok() {
  stop_ = true;
  thread_.join();
  ::close(listen_fd_);
}

void FakeTiktok::add_code(const std::string& code, const std::string& challenge, FakeUser user) {
  std::lock_guard lock(mutex_);
  // Registering a code again replaces its challenge and user.
  codes_[code] = {challenge, std::move(user)};
}

// The lifetime is only reported as expires_in. The fake keeps accepting the token after that time,
// so expiry is for the client to act on.
void FakeTiktok::set_access_lifetime(long seconds) {
  std::lock_guard lock(mutex_);
  access_lifetime_ = seconds;
}

void FakeTiktok::refuse_refresh(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_refresh_ = refuse;
}

// Returns a copy, so the test can walk through it while the server thread adds more calls.
std::vector<FakeCall> FakeTiktok::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Compares the whole path, including the final slash, and counts refused calls too.
std::size_t FakeTiktok::count(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.path == path;
  return n;
}

std::set<std::string> FakeTiktok::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

// Each grant adds two entries, the access token and then its refresh token.
std::vector<std::string> FakeTiktok::issued() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void FakeTiktok::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short wait is what lets the loop look at the stop flag when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string method, target, authorization, body;
    // A request that cannot be read gets no reply and is not recorded; the connection is just
    // closed.
    if (read_request(fd, method, target, authorization, body)) {
      const Reply reply = answer(method, target, authorization, body);
      const std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                                   " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      std::size_t sent = 0;
      while (sent < response.size()) {
        // One send may take only part of the response. MSG_NOSIGNAL turns a client that has hung
        // up into an error return; otherwise SIGPIPE could end the whole test process.
        const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  }
}

// The caller must already hold the mutex, which is not recursive, so locking it here would
// deadlock. Earlier tokens of the same user remain valid.
std::string FakeTiktok::issue(const FakeUser& user, std::string& refresh_token) {
  // The counter keeps tokens apart when one user gets several: the first grant ends in 1 and the
  // open_id, the next in 2 and the same open_id.
  ++counter_;
  const std::string access = "act.fake-access-" + std::to_string(counter_) + "-" + user.open_id;
  refresh_token = "rft.fake-refresh-" + std::to_string(counter_) + "-" + user.open_id;
  access_[access] = user;
  refresh_[refresh_token] = user;
  issued_.push_back(access);
  issued_.push_back(refresh_token);
  return access;
}

FakeTiktok::Reply FakeTiktok::answer(const std::string& method, const std::string& target,
                                     const std::string& authorization, const std::string& body) {
  std::lock_guard lock(mutex_);
  const std::string path = target.substr(0, target.find('?'));
  FakeCall call{path, method == "POST" ? parse_form(body) : std::map<std::string, std::string>{},
                authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : std::string()};
  // Recorded before any check, so tests also see calls that are then refused or go to an unknown
  // path.
  calls_.push_back(call);
  const auto& form = call.form;
  // A missing field reads as empty, so it fails the comparisons below like a wrong value.
  auto field = [&](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  const json bad_client{{"error", "invalid_client"}, {"error_description", "client"}};
  const json bad_grant{{"error", "invalid_grant"}, {"error_description", "grant"}};
  if (path == "/v2/oauth/token/" && method == "POST") {
    if (field("client_key") != client_key_ || field("client_secret") != client_secret_) return {401, bad_client.dump()};
    FakeUser user;
    if (field("grant_type") == "authorization_code") {
      const auto found = codes_.find(field("code"));
      // The PKCE check: the verifier is hashed and must give the challenge registered with this
      // code. An unknown code and a wrong verifier get the same answer.
      if (found == codes_.end() || sha256_hex(field("code_verifier")) != found->second.first) {
        return {400, bad_grant.dump()};
      }
      user = found->second.second;
    } else if (field("grant_type") == "refresh_token") {
      const auto found = refresh_.find(field("refresh_token"));
      // TikTok answers some refusals with 200 and an error member.
      if (refuse_refresh_ || found == refresh_.end()) return {200, bad_grant.dump()};
      // The user is copied before the entry is erased, since erasing ends the iterator's use. Each
      // refresh token works once, and the client has to store the new one.
      user = found->second;
      refresh_.erase(found);
    } else {
      return {400, bad_grant.dump()};
    }
    std::string refresh_token;
    // Also fills refresh_token through its reference, so it has to run before the reply is built.
    const std::string access = issue(user, refresh_token);
    return {200, json{{"access_token", access},
                      {"expires_in", access_lifetime_},
                      {"open_id", user.open_id},
                      {"refresh_token", refresh_token},
                      {"refresh_expires_in", 31'536'000},
                      {"scope", "user.info.basic,user.info.profile"},
                      {"token_type", "Bearer"}}
                     .dump()};
  }
  if (path == "/v2/user/info/" && method == "GET") {
    const auto found = access_.find(call.bearer);
    // Revoked tokens stay in the access map, hence the second test. A call without a bearer looks
    // up the empty string and is refused as well.
    if (found == access_.end() || revoked_.count(call.bearer)) {
      return {401, json{{"error", {{"code", "access_token_invalid"}}}}.dump()};
    }
    const FakeUser& user = found->second;
    // A success carries an error member too, with the code "ok", so a client has to read the code
    // and not just look for the member.
    return {200, json{{"data",
                       {{"user",
                         {{"open_id", user.open_id},
                          {"union_id", "u-" + user.open_id},
                          {"username", user.username},
                          {"display_name", user.display_name},
                          {"avatar_url", user.avatar_url}}}}},
                      {"error", {{"code", "ok"}, {"message", ""}}}}
                     .dump()};
  }
  if (path == "/v2/oauth/revoke/" && method == "POST") {
    if (field("client_key") != client_key_ || field("client_secret") != client_secret_) return {401, bad_client.dump()};
    const std::string token = field("token");
    // Whatever token was sent is noted, even one that was never issued, and the reply is 200
    // either way.
    revoked_.insert(token);
    // Revoking the access token ends the refresh token of the same grant.
    if (const auto found = access_.find(token); found != access_.end()) {
      for (auto it = refresh_.begin(); it != refresh_.end();) {
        // The match is by open_id, so all refresh tokens of that user go, including those from
        // other logins. Erasing returns the next entry, which keeps the loop valid.
        it = it->second.open_id == found->second.open_id ? refresh_.erase(it) : std::next(it);
      }
    }
    return {200, "{}"};
  }
  // A known path with the wrong method ends here as well.
  return {404, "{}"};
}

}  // namespace points::testing
