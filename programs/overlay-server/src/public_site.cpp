/*
 * Turns a GET target into a PublicReply value: the target is split, resolved to a route and passed
 * to the handler for its kind. The handlers for live pages, settings and follow pictures run
 * decide_access first and take any streamer name from the checked credentials, while page files
 * and demo pages skip that check. Page files and pictures leave as a path in the reply, but a live
 * document is read into memory so that its text can be changed. The site keeps references to the
 * store and the page index, so both must outlive it.
 */
#include "public_site.h"

#include "atomic_file.h"
#include "etag.h"
#include "gifts_routes.h"
#include "live_document.h"
#include "overlays.h"

namespace overlay_server {
namespace {

// A live document is held in memory whole, so read_file gets this limit of 4 * 1024 * 1024 =
// 4194304 bytes.
constexpr std::size_t kMaxLiveDocumentBytes = 4 * 1024 * 1024;
constexpr std::string_view kNoStore = "no-store";
// Page files are the public copies the studio embeds; the pages' own
// version queries are their cache keys, and a revalidation costs little.
constexpr std::string_view kPageFileCache = "no-cache";

PublicReply empty(unsigned status) {
  PublicReply reply;
  reply.status = status;
  return reply;
}

// The no-store header keeps caches from replaying a refusal after access has changed.
PublicReply refused(unsigned status) {
  PublicReply reply = empty(status);
  reply.headers = {{"Cache-Control", std::string(kNoStore)}};
  return reply;
}

}  // namespace

// Credentials are set only together with status 200, so callers must test the status before they
// dereference them. An unknown token shares the 401 of unreadable credentials; only a revoked one
// is told apart.
AccessDecision decide_access(const Store& store, const FormPairs& query, std::string_view overlay) {
  auto read = read_credentials(query);
  if (!std::holds_alternative<Credentials>(read)) return AccessDecision{401, std::nullopt};
  auto& credentials = std::get<Credentials>(read);
  switch (store.check(credentials, overlay)) {
    case Access::granted:
      return AccessDecision{200, std::move(credentials)};
    case Access::revoked:
      return AccessDecision{403, std::nullopt};
    case Access::unknown:
      break;
  }
  return AccessDecision{401, std::nullopt};
}

PublicSite::PublicSite(const Store& store, const PageIndex& pages, const GiftsBoard* gifts)
    : store_(store), pages_(pages), gifts_(gifts) {
  // The first name in the index wins, so frame-ready.js is preferred to frame-ready.mjs. With
  // neither present the URL stays empty. The lookup happens once, at construction.
  for (std::string_view name : {"frame-ready.js", "frame-ready.mjs"}) {
    if (pages_.find("special/fusion/" + std::string(name))) {
      frame_ready_url_ = "/overlays/fusion/" + std::string(name);
      break;
    }
  }
}

PublicReply PublicSite::get(std::string_view target, std::string_view if_none_match) const {
  const auto split = split_target(target);
  if (!split) return empty(404);
  const Route route = resolve_route(split->path);
  const FormPairs query = parse_form(split->query);
  // The gifts routes get the first look at the path; without a reply from them, the resolved route
  // decides.
  if (gifts_) {
    if (auto reply = gifts_public(*gifts_, split->path, query, if_none_match)) return std::move(*reply);
  }
  switch (route.kind) {
    case Route::Kind::live_page:
      return live_page(route, query);
    case Route::Kind::config:
      return config(route, query, if_none_match);
    case Route::Kind::follow_picture:
      return picture(route, query);
    case Route::Kind::fusion_demo:
      // A key of "x" looks up "special/fusion/demo-x.html", and a name absent from the index ends
      // as 404.
      return page_file("special/fusion/demo-" + route.key + ".html", kPageFileCache);
    case Route::Kind::page_file:
      return page_file(route.key, kPageFileCache);
    case Route::Kind::follow_socket:
    case Route::Kind::card_socket: {
      // A plain GET reached a socket path. HTTP requires a 426 to name the wanted protocol in
      // Upgrade.
      PublicReply reply = empty(426);
      reply.headers = {{"Upgrade", "websocket"}};
      return reply;
    }
    case Route::Kind::not_found:
      break;
  }
  return empty(404);
}

PublicReply PublicSite::live_page(const Route& route, const FormPairs& query) const {
  const auto access = decide_access(store_, query, route.overlay);
  if (access.status != 200) {
    // This refusal carries an HTML body for the browser to show; config and picture refuse with an
    // empty one.
    PublicReply reply = refused(access.status);
    reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    reply.body = std::string(refused_page());
    return reply;
  }
  const auto overlay = find_overlay(route.overlay);
  // An overlay without a folder has no document to look up.
  if (!overlay || overlay->folder.empty()) return refused(404);
  // The viewer cards page has one document for preview and live use.
  std::optional<PageFile> file = pages_.find(std::string(overlay->folder) + "/index.html");
  if (!file && overlay->id == kCardsId) file = pages_.find(std::string(overlay->folder) + "/preview.html");
  if (!file) return refused(404);
  auto document = read_file(file->path, kMaxLiveDocumentBytes);
  if (!document) return refused(404);

  PublicReply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", std::string(kNoStore)}};
  // The fusion document goes out unchanged; the others pass through with_frame_ready.
  reply.body = overlay->id == kFusionId ? std::move(*document) : with_frame_ready(std::move(*document), frame_ready_url_);
  return reply;
}

PublicReply PublicSite::config(const Route& route, const FormPairs& query, std::string_view if_none_match) const {
  const auto access = decide_access(store_, query, route.overlay);
  if (access.status != 200) return refused(access.status);
  ConfigEntry entry = store_.config(access.credentials->streamer, route.overlay);
  PublicReply reply;
  reply.headers = {{"ETag", entry.etag}, {"Cache-Control", std::string(kNoStore)}};
  // The access check has already run, so a revoked token gets 403 even when its tag still matches.
  // The 304 repeats the tag and cache header but has no body.
  if (!if_none_match.empty() && etag_matches(if_none_match, entry.etag)) {
    reply.status = 304;
    return reply;
  }
  reply.status = 200;
  reply.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  reply.body = std::move(entry.body);
  return reply;
}

PublicReply PublicSite::picture(const Route& route, const FormPairs& query) const {
  const auto access = decide_access(store_, query, route.overlay);
  if (access.status != 200) return refused(access.status);
  // The lookup takes the streamer from the credentials and only the key from the route, so the URL
  // cannot select another streamer.
  auto path = store_.picture(access.credentials->streamer, route.key);
  if (!path) return refused(404);
  PublicReply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "image/png"}, {"Cache-Control", std::string(kNoStore)}};
  reply.file = std::move(*path);
  return reply;
}

PublicReply PublicSite::page_file(std::string_view key, std::string_view cache_control) const {
  const auto file = pages_.find(key);
  if (!file) return empty(404);
  PublicReply reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", std::string(file->content_type)}, {"Cache-Control", std::string(cache_control)}};
  reply.file = file->path;
  return reply;
}

}  // namespace overlay_server
