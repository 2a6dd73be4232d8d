/*
 * Starts a real server process on loopback for a test and wraps the requests that tests send to
 * it. The constructor lays out a folder, or takes over an existing one, builds the command line
 * from it, launches the process and reads its output to learn the port. Later calls go either over
 * HTTPS to endpoint_ or through the admin socket in that folder. Helpers that change state through
 * the admin socket check the reply with gtest, so a refusal is recorded as a failure of the
 * running test. The destructor stops the process before it deletes the folder.
 */
#include "test_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "test_certificate.h"

namespace overlay_server::testing {
namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // the server process can look at it. The folders must exist first, since ofstream does not make
  // them.
  std::ofstream(path, std::ios::binary) << content;
}

// The smallest tree that has every kind of file the routes care about, plus
// files that must never be served.
void write_pages(const fs::path& root) {
  const fs::path pages = root / "pages";
  write(pages / "follows/follow-alerts/index.html",
        "<!doctype html><html lang=\"fr\"><head><title>Follow alerts</title></head><body>follow alerts live</body></html>");
  write(pages / "follows/follow-alerts/preview.html", "<!doctype html><body data-preview=\"true\">preview</body>");
  write(pages / "follows/follow-alerts/app.js", "export const followAlerts = 1;\n");
  write(pages / "follows/follow-alerts/styles.css", "body{margin:0}\n");
  // Just the eight signature bytes of a PNG and then plain text: enough to be told by its first
  // bytes, but not a picture that a decoder could show.
  write(pages / "follows/follow-alerts/default.png", std::string("\x89PNG\r\n\x1a\n", 8) + "default");
  write(pages / "follows/follow-alerts/.hidden.js", "hidden\n");
  write(pages / "follows/follow-alerts/tool.sh", "#!/bin/sh\n");
  // One known text fills the files that must stay private, so a test can search a reply body for
  // that single string whichever file it asked for.
  write(pages / "follows/follow-alerts/model.test.js", kSecretText);
  write(pages / "follows/follow-alerts/README.md", kSecretText);
  write(pages / "shared/test/fixture.js", kSecretText);
  write(pages / "follows/last-follow/index.html",
        "<!doctype html><html><head><script type=\"module\" src=\"/overlays/fusion/frame-ready.js\"></script></head>"
        "<body>last follow live</body></html>");
  write(pages / "gifts/top-gift/index.html", "<!doctype html><html><head></head><body>top gift live</body></html>");
  write(pages / "gifts/top-gift/preview-rose-v1.webp", "RIFFwebp");
  write(pages / "cards/preview.html", "<!doctype html><html><head></head><body>viewer cards</body></html>");
  write(pages / "cards/app.js", "export const cards = 1;\n");
  write(pages / "cards/assets/unity-layout.json", "{\"width\":720}");
  write(pages / "cards/universe/renderer.js", "export const universe = 1;\n");
  write(pages / "shared/fonts/fonts.css", "@font-face{font-family:Barlow}\n");
  // The space in the name has to arrive encoded in a request target, as %20.
  write(pages / "shared/fonts/Barlow Bold.woff2", "wOF2");
  write(pages / "shared/overlay-preferences.js", "export function watchPreferences() {}\n");
  write(pages / "special/fusion/index.html", "<!doctype html><html><head></head><body>fusion live</body></html>");
  write(pages / "special/fusion/frame-ready.js", "parent.postMessage({type:'fusion:child-ready'},'*');\n");
  write(pages / "special/fusion/demo-top-gift.html",
        "<!doctype html><html><head><base href=\"/gifts/top-gift/\"></head><body data-preview=\"true\">demo</body></html>");
  // The studio's own application and self-test pages live in the same tree.
  write(pages / "assets/index.js", kSecretText);
  write(pages / "self-test/foreign-frame.html", kSecretText);
  write(pages / "index.html", kSecretText);
  write(root / "secret.txt", kSecretText);
  // The link has an ordinary script name inside the pages tree, but its target lies one level
  // above it. Only resolving the link shows that it leads outside.
  fs::create_symlink(root / "secret.txt", pages / "follows/follow-alerts/link.js");
}

}  // namespace

// The same seed gives the same token: 'a' becomes "ovl_", 42 times 'a' and a 'Z', 47 characters in
// all.
std::string token_for(char seed) { return "ovl_" + std::string(42, seed) + "Z"; }

// A given root is used as it stands: nothing is written to it here, so pages, certificate and key
// must be left there by an earlier run. A server that does not announce itself causes no exception
// here; endpoint_ is then not assigned, which is why SharedServerTest asks started() before each
// test.
TestServer::TestServer(Settings settings) {
  if (settings.root.empty()) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/overlay-server-test-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    write_pages(root_);
    const auto certificate = make_test_certificate(OVERLAY_HOST);
    write(root_ / "cert.pem", certificate.cert_pem);
    write(root_ / "key.pem", certificate.key_pem);
  } else {
    root_ = settings.root;
  }
  // Read from the folder in both cases, so that a restart on an old root gives clients the
  // certificate that the server will really present.
  std::ifstream cert_file(root_ / "cert.pem");
  std::string cert_pem((std::istreambuf_iterator<char>(cert_file)), std::istreambuf_iterator<char>());

  std::vector<std::string> args{"--listen",       "127.0.0.1:" + std::to_string(settings.port),
                                "--pages",        (root_ / "pages").string(),
                                "--data",         (root_ / "data").string(),
                                "--cert",         (root_ / "cert.pem").string(),
                                "--key",          (root_ / "key.pem").string(),
                                "--admin-socket", admin_socket().string()};
  args.insert(args.end(), settings.extra_args.begin(), settings.extra_args.end());
  process_ = std::make_unique<ServerProcess>(args);

  const auto line = process_->read_line(std::chrono::seconds(20));
  const std::string prefix = "overlay-server: listening on https://127.0.0.1:";
  if (line && line->starts_with(prefix)) {
    // With port 0 the number is known only from this line. stoi stops at the first character that
    // is not a digit, so "40123" followed by other text still gives 40123.
    endpoint_ = Endpoint{static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size()))), cert_pem, OVERLAY_HOST};
  }
  // The admin line follows once the admin socket accepts.
  process_->read_line(std::chrono::seconds(20));
}

TestServer::~TestServer() {
  // A graceful stop, so every test also runs the shutdown with whatever
  // connections it left open; the process is killed if it hangs.
  if (process_) process_->stop(std::chrono::seconds(10));
  // The process goes before the folder, because its data, key and admin socket are in there.
  process_.reset();
  if (!keep_root_) {
    // The overload with an error code reports a failed removal instead of throwing, and an
    // exception leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

HttpReply TestServer::admin(const std::string& method, const std::string& target, const nlohmann::json& body) const {
  // A null body is sent as no body at all; dump() would turn it into the four letters "null".
  return admin_request(admin_socket(), method, target, body.is_null() ? std::string() : body.dump());
}

void TestServer::issue(const std::string& streamer, const std::string& overlay, const std::string& token) const {
  const auto reply = admin("POST", "/tokens", {{"streamer", streamer}, {"overlay", overlay}, {"token", token}});
  // ASSERT leaves only this function: the calling test is marked as failed but runs on. The
  // helpers that return a string use EXPECT, because ASSERT needs a void function.
  ASSERT_EQ(reply.status, 200u) << reply.body;
}

void TestServer::revoke(const std::string& streamer, const std::string& overlay, const std::string& token) const {
  const auto reply = admin("POST", "/tokens/revoke", {{"streamer", streamer}, {"overlay", overlay}, {"token", token}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
}

std::string TestServer::set_config(const std::string& streamer, const std::string& overlay,
                                   const nlohmann::json& body) const {
  const auto reply = admin("PUT", "/config", {{"streamer", streamer}, {"overlay", overlay}, {"body", body}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return nlohmann::json::parse(reply.body).value("etag", "");
}

std::string TestServer::publish_key(const std::string& streamer) const {
  const auto reply = admin("POST", "/publish-keys", {{"streamer", streamer}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  // A refusal gives an empty key without parsing the reply. Passed on to publish(), that empty key
  // means a request with no Authorization header.
  return reply.status == 200 ? nlohmann::json::parse(reply.body).value("key", "") : std::string();
}

HttpReply TestServer::publish(const std::string& method, const std::string& target, const std::string& key,
                              const std::string& body, const std::string& content_type) const {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.body = body;
  request.headers = {{"Content-Type", content_type}};
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
  return https_request(endpoint_, request);
}

std::string TestServer::push_follow(const std::string& streamer, const std::string& viewer_username) const {
  const auto reply =
      admin("POST", "/follows", {{"streamer", streamer}, {"viewer", {{"viewer_username", viewer_username}}}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return nlohmann::json::parse(reply.body).value("sequence", "");
}

}  // namespace overlay_server::testing
