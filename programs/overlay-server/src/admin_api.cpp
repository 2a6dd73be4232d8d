#include "admin_api.h"

#include <variant>

#include "credentials.h"
#include "feed_messages.h"
#include "json_guard.h"
#include "overlays.h"
#include "request_target.h"
#include "routes.h"
#include "texts.h"

namespace overlay_server {
using nlohmann::json;

namespace {

constexpr std::size_t kMaxViewerBytes = 64 * 1024;

AdminReply ok(json body) { return AdminReply{200, dump_json(body)}; }
AdminReply fail(unsigned status, std::string_view text) { return AdminReply{status, dump_json({{"error", text}})}; }

struct Target {
  std::string streamer;
  std::string overlay;
};

// Reads `streamer` and, when asked, `overlay` from a request object.
std::variant<Target, AdminReply> read_target(const json& request, bool with_overlay) {
  const auto streamer = request.find("streamer");
  if (streamer == request.end() || !streamer->is_string() || !is_streamer_name(streamer->get_ref<const std::string&>())) {
    return fail(400, texts::kAdminBadStreamer);
  }
  Target target{streamer->get<std::string>(), {}};
  if (!with_overlay) return target;
  const auto overlay = request.find("overlay");
  if (overlay == request.end() || !overlay->is_string() || !find_overlay(overlay->get_ref<const std::string&>())) {
    return fail(400, texts::kAdminBadOverlay);
  }
  target.overlay = overlay->get<std::string>();
  return target;
}

// An optional text member: absent is fine, another type is not.
std::variant<std::optional<std::string>, AdminReply> optional_text(const json& request, const char* name,
                                                                   std::string_view error) {
  const auto it = request.find(name);
  if (it == request.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(400, error);
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

AdminReply AdminApi::handle(const AdminRequest& request) {
  const auto split = split_target(request.target);
  if (!split) return fail(404, texts::kAdminUnknownRoute);
  const std::string& path = split->path;
  const std::string& method = request.method;

  if (method == "GET" && path == "/health") return ok({{"ok", true}});

  if (method == "PUT" && path == "/pictures") {
    const FormPairs query = parse_form(split->query);
    const auto streamers = values_named(query, "streamer");
    const auto ids = values_named(query, "id");
    if (streamers.size() != 1 || !is_streamer_name(streamers.front())) return fail(400, texts::kAdminBadStreamer);
    if (ids.size() != 1 || !is_picture_id(ids.front())) return fail(400, texts::kAdminBadPictureId);
    auto stored = store_.put_picture(streamers.front(), ids.front(), request.body);
    if (!stored) return fail(400, stored.error());
    return ok({{"id", ids.front()}});
  }

  const bool known = (method == "POST" && (path == "/tokens" || path == "/tokens/revoke" || path == "/follows" ||
                                          path == "/cards")) ||
                     (method == "PUT" && path == "/config");
  if (!known) return fail(404, texts::kAdminUnknownRoute);

  const auto parsed = parse_json(request.body);
  if (!parsed || !parsed->is_object()) return fail(400, texts::kAdminBadJson);
  const json& body = *parsed;
  const bool with_overlay = path == "/tokens" || path == "/tokens/revoke" || path == "/config";
  auto target_or = read_target(body, with_overlay);
  if (auto* reply = std::get_if<AdminReply>(&target_or)) return *reply;
  const Target& target = std::get<Target>(target_or);

  if (path == "/tokens" || path == "/tokens/revoke") {
    auto token_or = optional_text(body, "token", texts::kAdminBadToken);
    if (auto* reply = std::get_if<AdminReply>(&token_or)) return *reply;
    auto token = std::get<std::optional<std::string>>(token_or);
    if (token && !is_access_token(*token)) return fail(400, texts::kAdminBadToken);
    if (path == "/tokens") {
      auto issued = store_.issue_token(target.streamer, target.overlay, std::move(token));
      if (!issued) return fail(400, issued.error());
      return ok({{"token", *issued}});
    }
    auto revoked = store_.revoke(target.streamer, target.overlay, std::move(token));
    if (!revoked) return fail(500, revoked.error());
    hub_.deny(target.streamer, target.overlay, *revoked);
    return ok({{"revoked", revoked->size()}});
  }

  if (path == "/config") {
    const auto it = body.find("body");
    if (it == body.end() || !it->is_object()) return fail(400, texts::kAdminBadBody);
    auto stored = store_.set_config(target.streamer, target.overlay, *it);
    if (!stored) return fail(400, stored.error());
    return ok({{"etag", stored->etag}});
  }

  const auto viewer = body.find("viewer");
  if (viewer == body.end() || !viewer->is_object()) return fail(400, texts::kAdminBadViewer);
  // The latest follow is kept on disk and every feed gets a copy: a viewer
  // record is a few names and addresses, never more than this.
  if (dump_json(*viewer).size() > kMaxViewerBytes) return fail(400, texts::kAdminViewerTooLarge);
  auto requested_or = optional_text(body, "requested_at", texts::kAdminBadText);
  if (auto* reply = std::get_if<AdminReply>(&requested_or)) return *reply;
  auto requested_at = std::get<std::optional<std::string>>(requested_or);

  if (path == "/follows") {
    auto event = store_.add_follow(target.streamer, *viewer, std::move(requested_at));
    if (!event) return fail(500, event.error());
    // One follow feeds both follow overlays; each frame names its overlay.
    for (std::string_view overlay : {kFollowAlertsId, kLastFollowId}) {
      hub_.publish(target.streamer, overlay, follow_frame(overlay, target.streamer, *event));
    }
    return ok({{"sequence", std::to_string(event->sequence)}});
  }

  auto trigger_or = optional_text(body, "trigger", texts::kAdminBadText);
  if (auto* reply = std::get_if<AdminReply>(&trigger_or)) return *reply;
  const std::string trigger = std::get<std::optional<std::string>>(trigger_or).value_or("stats");
  json event_id;
  if (const auto it = body.find("event_id"); it != body.end() && !it->is_null()) {
    if (!it->is_string() && !it->is_number_integer()) return fail(400, texts::kAdminBadEventId);
    event_id = *it;
  } else {
    auto generated = random_hex(16);
    if (!generated) return fail(500, texts::kAdminNoRandom);
    event_id = *generated;
  }
  const CardEvent card = store_.add_card(target.streamer, std::move(event_id), trigger, *viewer, std::move(requested_at));
  hub_.publish(target.streamer, kCardsId, card_frame(target.streamer, card));
  return ok({{"sequence", std::to_string(card.sequence)}});
}

}  // namespace overlay_server
