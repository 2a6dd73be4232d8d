/*
 * Serves HTTP over plain sockets, with one thread accepting and one more for each connection, and
 * builds the tar packs a test can serve. Routes, request counts and the release flag are shared
 * under one mutex; a connection copies its route under the lock and sends without it, so a slow
 * client does not hold up the others. One condition variable wakes held responses on release and
 * on shutdown.
 */
#include "test_voice_host.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace vey::test {

namespace {

constexpr const char* kPrefix = "/voices/";

// A send may take part of the bytes, so the loop continues with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// True once the peer has closed its side (or the socket failed).
bool peer_gone(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte;
  // Peeking leaves any data in place. A result of 0 means the peer closed its side, while "would
  // block" means it is still there.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

TestVoiceHost::TestVoiceHost() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0) {
    std::perror("test voice host");
    std::abort();
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestVoiceHost::~TestVoiceHost() {
  {
    // Set under the mutex because accept_loop tests it under the same lock before adding a thread:
    // once this block ends, no new client thread can appear.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above wakes the blocked accept. Joining before the close keeps the descriptor
  // number from being reused under that call, and leaves the client list final for the loop below.
  acceptor_.join();
  ::close(listen_fd_);
  for (auto& client : clients_) client.join();
}

std::string TestVoiceHost::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPrefix; }

void TestVoiceHost::serve(const std::string& name, std::string body, std::size_t hold_after) {
  std::lock_guard lock(mutex_);
  routes_[kPrefix + name] = Route{std::move(body), hold_after};
}

void TestVoiceHost::release() {
  {
    std::lock_guard lock(mutex_);
    // Stays set for good, so bodies requested later with a hold are sent straight through.
    released_ = true;
  }
  changed_.notify_all();
}

// Counts requests for names that are not served too, since the counter goes up before the route is
// looked up.
int TestVoiceHost::requests(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(kPrefix + name);
  return found == requests_.end() ? 0 : found->second;
}

void TestVoiceHost::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    clients_.emplace_back([this, fd] { serve_client(fd); });
  }
}

void TestVoiceHost::serve_client(int fd) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit lets a connection that sends nothing notice the shutdown, so the
    // destructor's join can finish.
    if (::poll(&p, 1, 100) == 0) {
      if (stopping_) break;
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  // In "GET /voices/a HTTP/1.1" the second space is at index 13, so 13 - 4 = 9 characters are
  // taken: "/voices/a". Another method leaves the path empty, which gets a 404.
  if (request.starts_with("GET ")) path = request.substr(4, request.find(' ', 4) - 4);
  Route route;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    ++requests_[path];
    if (auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  if (!found) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(route.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The default hold is larger than any body, so everything goes out at once; a hold of 0 sends
    // the headers alone. Content-Length names the full size either way, so the client knows more
    // is to come.
    const std::size_t first = std::min(route.hold_after, route.body.size());
    bool ok = send_all(fd, head) && send_all(fd, std::string_view(route.body).substr(0, first));
    if (ok && first < route.body.size()) {
      std::unique_lock lock(mutex_);
      while (!released_ && !stopping_) {
        // A client going away does not signal the condition variable, so the wait is cut into 20
        // ms slices with a look at the socket after each.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        if (peer_gone(fd)) {
          ok = false;
          break;
        }
      }
      lock.unlock();
      if (ok && !stopping_) send_all(fd, std::string_view(route.body).substr(first));
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

std::string make_tar(const std::vector<TarEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    char header[512] = {};
    std::string name = entry.name;
    std::string prefix;
    if (name.size() > 100) {  // split at a slash into prefix and name
      const std::size_t cut = name.rfind('/', name.size() - 1);
      prefix = name.substr(0, cut);
      name = name.substr(cut + 1);
    }
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header + 100, 8, "%07o", entry.type == '5' ? 0755 : 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    // Sizes are octal text: 600 bytes become "00000001130".
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(entry.content.size()));
    // A fixed time of zero makes equal entries give equal bytes, and so an equal SHA-256.
    std::snprintf(header + 136, 12, "%011o", 0);
    header[156] = entry.type;
    std::memcpy(header + 157, entry.link.data(), std::min<std::size_t>(entry.link.size(), 100));
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memcpy(header + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
    // The checksum is defined over the header with its own field filled with spaces, so this must
    // come after the other fields are set and before the sum. The field then holds six octal
    // digits, a zero byte and a space.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    out.append(header, 512);
    out += entry.content;
    // Pads the content to a whole block: 600 bytes leave 88 in the last block, so 424 zeros
    // follow. The outer % 512 adds nothing when the content already fits exactly.
    out.append((512 - entry.content.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), hash, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", hash[i]);
    hex += two;
  }
  return hex;
}

// Builds the manifest and a licence text into a tar. A filler adds one more file, which lets a
// test make the pack as large as it needs.
std::string espeak_pack(const std::string& voice, const std::vector<std::string>& variants, const std::string& filler) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& variant : variants) list.push_back({{"variant", variant}, {"pitch", 50}, {"rate", 175}});
  const nlohmann::json manifest{{"format", 1}, {"engine", "espeak-ng"}, {"voice", voice}, {"variants", list}};
  std::vector<TarEntry> entries{{"voice.json", '0', manifest.dump()}, {"doc/", '5'}, {"doc/LICENSE", '0', "GPL-3.0-or-later\n"}};
  if (!filler.empty()) entries.push_back({"doc/filler.bin", '0', filler});
  return make_tar(entries);
}

}  // namespace vey::test
