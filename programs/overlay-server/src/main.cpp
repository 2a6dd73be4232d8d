// overlay-server: the hosted overlay server. It serves the live overlay
// pages (the same files the studio embeds) to broadcasting tools over HTTPS,
// their settings and data, follow pictures and the follow and card feeds
// over WSS; every protected request carries the streamer's name and an
// overlay access token.
//
//   overlay-server --pages <dist> --data <dir> [--listen 127.0.0.1:8443]
//                  (--cert <pem> --key <pem> | --plain-http) [--admin-socket <path>]
//                  [limits and deadlines: see the usage text]
//
// The first line on standard output names the bound address, so that a
// caller that asked for port 0 learns the port.
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "admin_api.h"
#include "admin_listener.h"
#include "atomic_file.h"
#include "event_loops.h"
#include "feed_hub.h"
#include "gifts_board.h"
#include "options.h"
#include "page_index.h"
#include "public_listener.h"
#include "public_site.h"
#include "services.h"
#include "store.h"
#include "texts.h"

namespace {

namespace asio = boost::asio;
using namespace overlay_server;

std::expected<std::unique_ptr<asio::ssl::context>, std::string> make_tls(const Options& options) {
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                       asio::ssl::context::single_dh_use,
                   ec);
  SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
  if (!ec) tls->use_certificate_chain_file(options.cert, ec);
  if (ec) return std::unexpected("cannot load the certificate " + options.cert + ": " + ec.message());
  tls->use_private_key_file(options.key, asio::ssl::context::pem, ec);
  if (ec) return std::unexpected("cannot load the key " + options.key + ": " + ec.message());
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
    return std::unexpected("the key " + options.key + " does not match the certificate");
  }
  return tls;
}

// Every connection holds a socket, and one sending a page file a second
// descriptor: make room for the configured cap, as far as the system allows,
// rather than fail to accept well below it. Answers the descriptors allowed
// (nothing when unbounded or unknown).
std::optional<std::size_t> raise_descriptor_limit(std::size_t connections) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return std::nullopt;
  const rlim_t wanted = static_cast<rlim_t>(connections) * 2 + 64;
  if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(files.rlim_cur);
}

// The default cap, fitted to the descriptors: most connections are page
// feeds, which hold no file, so a fifth of them is kept for the page files
// being sent and a few hundred for the data folder and the admin socket.
// A cap given on the command line is kept as it is, with a warning.
std::size_t fit_connection_cap(std::size_t cap, bool given, std::optional<std::size_t> descriptors) {
  constexpr std::size_t kReserved = 256;
  if (!descriptors || *descriptors >= cap * 2 + 64) return cap;
  const std::size_t fits = *descriptors > kReserved ? (*descriptors - kReserved) * 4 / 5 : 1;
  if (given) {
    if (fits < cap) {
      std::cerr << "overlay-server: " << *descriptors << " file descriptors allowed, fewer than " << cap
                << " connections may need\n";
    }
    return cap;
  }
  return std::clamp<std::size_t>(fits, 1, cap);
}

int fail(const std::string& message) {
  std::cerr << "overlay-server: " << message << "\n";
  return 1;
}

int serve(int argc, char** argv) {
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    // One sentence that names the option at fault; the whole usage only
    // when nothing was given.
    std::cerr << "overlay-server: " << options.error() << "\n";
    if (argc < 2) std::cerr << texts::kUsage;
    return 2;
  }

  options->limits.max_connections =
      fit_connection_cap(options->limits.max_connections, options->max_connections_given,
                         raise_descriptor_limit(options->limits.max_connections));
  if (auto made = make_private_dir(options->data); !made) return fail(made.error());
  auto store = Store::open(options->data);
  if (!store) return fail(store.error());
  auto pages = PageIndex::scan(options->pages);
  if (!pages) return fail(pages.error());

  std::unique_ptr<asio::ssl::context> tls;
  if (!options->plain_http) {
    auto made = make_tls(*options);
    if (!made) return fail(made.error());
    tls = std::move(*made);
  }

  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options->listen_host, ec);
  if (ec) return fail("--listen: not an IP address: " + options->listen_host);

  FeedHub hub;
  FeedHub publishers;
  GiftsBoard gifts(options->data);
  PublicSite site(**store, *pages, &gifts);
  AdminApi admin(**store, hub, &publishers);
  PublishApi publish(**store, admin, {}, &gifts);
  Services services{**store, hub, site, admin, publish, publishers, options->limits};

  const unsigned threads =
      options->threads ? options->threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  EventLoops loops(threads);
  asio::io_context& io = loops.first();
  const auto bound = start_public_listener(loops, services, tls.get(), asio::ip::tcp::endpoint(address, options->listen_port));
  if (!bound) return fail(bound.error());
  if (!options->admin_socket.empty()) {
    if (auto started = start_admin_listener(io, services, options->admin_socket); !started) return fail(started.error());
  }

  const std::string host = bound->address().is_v6() ? "[" + bound->address().to_string() + "]" : bound->address().to_string();
  std::cout << texts::kListening << (tls ? "https://" : "http://") << host << ":" << bound->port() << std::endl;
  if (!options->admin_socket.empty()) std::cout << texts::kAdminListening << options->admin_socket << std::endl;
  std::cerr << texts::kPagesIndexed << pages->size() << "\n";

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&loops](const boost::system::error_code&, int) { loops.stop(); });
  loops.run();

  if (!options->admin_socket.empty()) ::unlink(options->admin_socket.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Whatever the start-up meets that it did not foresee (a folder it may not
  // read, no thread to be had) still ends in one sentence and a failure
  // status, never an abort.
  try {
    return serve(argc, argv);
  } catch (const std::exception& error) {
    return fail(std::string("cannot start: ") + error.what());
  } catch (...) {
    return fail("cannot start: an unknown error");
  }
}
