#pragma once
// What the public listener answers to a GET, apart from the WebSocket
// handshakes: pages, page files, overlay settings and follow pictures. It
// knows nothing of sockets, so every answer is a plain value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "credentials.h"
#include "gifts_board.h"
#include "page_index.h"
#include "routes.h"
#include "store.h"

namespace overlay_server {

struct PublicReply {
  unsigned status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is this file's content (a page file or a picture).
  std::optional<std::filesystem::path> file;
};

// The result of the credential check every protected request goes through:
// 200 with the credentials, 401 (missing, ambiguous, malformed or unknown)
// or 403 (a token that was revoked).
struct AccessDecision {
  unsigned status = 401;
  std::optional<Credentials> credentials;
};

AccessDecision decide_access(const Store& store, const FormPairs& query, std::string_view overlay);

class PublicSite {
 public:
  // `gifts`, when given, answers the interactions overlay's page and picture.
  PublicSite(const Store& store, const PageIndex& pages, const GiftsBoard* gifts = nullptr);

  // `target` is the request target as received; `if_none_match` the header
  // (empty when absent).
  PublicReply get(std::string_view target, std::string_view if_none_match) const;

 private:
  PublicReply live_page(const Route& route, const FormPairs& query) const;
  PublicReply config(const Route& route, const FormPairs& query, std::string_view if_none_match) const;
  PublicReply picture(const Route& route, const FormPairs& query) const;
  PublicReply page_file(std::string_view key, std::string_view cache_control) const;

  const Store& store_;
  const PageIndex& pages_;
  const GiftsBoard* gifts_;
  std::string frame_ready_url_;
};

}  // namespace overlay_server
