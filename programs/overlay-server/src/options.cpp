/*
 * Turns the argument list into an Options value, or into one sentence about the first problem met.
 * A single pass reads the flags in the order given, and a repeated flag overwrites its earlier
 * value. Numbers go through one range-checked parser, which the listen address uses for its port
 * as well. Rules that involve several options are checked after the pass, so the order of flags
 * does not matter to them.
 */
#include "options.h"

#include <charconv>

namespace overlay_server {
namespace {

template <class T>
std::expected<T, std::string> parse_number(const std::string& flag, const std::string& text, T low, T high) {
  // from_chars takes no leading space or plus sign and reports overflow through ec. It stops at
  // the first character that does not fit, so the end check is what refuses "10s" instead of
  // reading it as 10.
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::unexpected(flag + ": expected a number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

}  // namespace

std::expected<std::pair<std::string, std::uint16_t>, std::string> parse_listen(const std::string& text) {
  // The last colon separates the port, so the colons inside a bracketed v6 address stay in the
  // host: "[::1]:8443" gives "::1" and 8443. Whether the host is an IP address is not checked
  // here; start-up does that.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::unexpected("--listen: expected <addr:port>");
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Three characters is the least that leaves something between the brackets; "[]" is refused.
    if (host.size() < 3 || host.back() != ']') return std::unexpected("--listen: expected [v6-address]:port");
    host = host.substr(1, host.size() - 2);
  }
  // The upper bound of 65535 is what makes the narrowing to 16 bits below lossless.
  auto port = parse_number<unsigned>("--listen", text.substr(colon + 1), 0, 65535);
  if (!port) return std::unexpected(port.error());
  return std::pair{host, static_cast<std::uint16_t>(*port)};
}

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--plain-http") {
      options.plain_http = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::unexpected(flag + ": missing value");
    // Steps over the value, so the loop's own increment lands on the next flag. The value is taken
    // as it stands, even when it begins with dashes.
    const std::string& value = args[++i];
    if (flag == "--listen") {
      auto listen = parse_listen(value);
      if (!listen) return std::unexpected(listen.error());
      options.listen_host = listen->first;
      options.listen_port = listen->second;
    } else if (flag == "--cert") {
      options.cert = value;
    } else if (flag == "--key") {
      options.key = value;
    } else if (flag == "--pages") {
      options.pages = value;
    } else if (flag == "--data") {
      options.data = value;
    } else if (flag == "--admin-socket") {
      options.admin_socket = value;
    } else if (flag == "--max-connections") {
      auto n = parse_number<std::size_t>(flag, value, 1, 100'000);
      if (!n) return std::unexpected(n.error());
      options.limits.max_connections = *n;
      // Start-up keeps a cap given here and at most warns about it; without this mark it could
      // lower the number to fit the descriptors.
      options.max_connections_given = true;
    } else if (flag == "--max-connections-per-address") {
      auto n = parse_number<std::size_t>(flag, value, 1, 100'000);
      if (!n) return std::unexpected(n.error());
      options.limits.max_connections_per_address = *n;
    } else if (flag == "--idle-timeout-ms") {
      auto n = parse_number<long>(flag, value, 10, 3'600'000);
      if (!n) return std::unexpected(n.error());
      options.limits.idle_timeout = std::chrono::milliseconds(*n);
    } else if (flag == "--request-timeout-ms") {
      auto n = parse_number<long>(flag, value, 10, 3'600'000);
      if (!n) return std::unexpected(n.error());
      options.limits.request_timeout = std::chrono::milliseconds(*n);
    } else if (flag == "--handshake-timeout-ms") {
      auto n = parse_number<long>(flag, value, 10, 3'600'000);
      if (!n) return std::unexpected(n.error());
      options.limits.handshake_timeout = std::chrono::milliseconds(*n);
    } else if (flag == "--socket-idle-timeout-ms") {
      auto n = parse_number<long>(flag, value, 10, 3'600'000);
      if (!n) return std::unexpected(n.error());
      options.limits.socket_idle_timeout = std::chrono::milliseconds(*n);
    } else if (flag == "--threads") {
      // Zero is refused because Options uses it for "chosen from the machine", which is had by
      // leaving the flag out.
      auto n = parse_number<unsigned>(flag, value, 1, 64);
      if (!n) return std::unexpected(n.error());
      options.threads = *n;
    } else {
      return std::unexpected("unknown option " + flag);
    }
  }
  // An empty value counts as a missing one in these checks.
  if (options.pages.empty()) return std::unexpected("--pages is required");
  if (options.data.empty()) return std::unexpected("--data is required");
  if (options.plain_http && (!options.cert.empty() || !options.key.empty())) {
    return std::unexpected("--plain-http does not take --cert or --key");
  }
  if (!options.plain_http && (options.cert.empty() || options.key.empty())) {
    return std::unexpected("--cert and --key are required (or --plain-http)");
  }
  return options;
}

}  // namespace overlay_server
