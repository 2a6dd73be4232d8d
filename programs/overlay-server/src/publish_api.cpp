/*
 * Maps publishing requests, over HTTP or the feed socket, onto the admin operations and renders
 * the outcome as JSON. For HTTP, authorise, body_limit and handle each split the target again;
 * handle does not check the key itself but relies on the flag it is given, which must come from
 * authorise for the same target. For the socket, feed_socket_streamer names the streamer and
 * socket_message then answers each message for that streamer, again without a key check of its
 * own.
 */
#include "publish_api.h"

#include "credentials.h"
#include "gifts_routes.h"
#include "json_guard.h"
#include "request_target.h"
#include "texts.h"

namespace overlay_server {
using nlohmann::json;

namespace {

AdminReply fail(unsigned status, std::string_view text) { return AdminReply{status, dump_json({{"error", text}})}; }

struct PublishPath {
  std::string streamer;
  std::string rest;  // what follows the streamer, starting with "/"
};

// After the prefix, "ann/config/x" gives streamer "ann" and rest "/config/x". A target with no
// slash after the name, or with a name that is_streamer_name rejects, gives nothing. The query is
// dropped here.
std::optional<PublishPath> split_publish_path(std::string_view target) {
  const auto split = split_target(target);
  if (!split || !split->path.starts_with(kPublishPrefix)) return std::nullopt;
  const std::string_view after = std::string_view(split->path).substr(kPublishPrefix.size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Both parts are copied because the views point into split, which ends with this function.
  PublishPath out{std::string(after.substr(0, slash)), std::string(after.substr(slash))};
  if (!is_streamer_name(out.streamer)) return std::nullopt;
  return out;
}

// "Bearer <key>": the scheme's name in any case, one space, the key.
std::string_view bearer_key(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer ";
  // The scheme with its space is 7 characters, so "Bearer abc" yields "abc". A header of 7
  // characters or fewer has no key and yields an empty view, as a wrong scheme does.
  if (authorization.size() <= kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = authorization[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return {};
  }
  return authorization.substr(kScheme.size());
}

}  // namespace

// Tests the prefix alone; a target that passes can still fail split_publish_path and get 404 from
// handle.
bool is_publish_target(std::string_view target) { return target.starts_with(kPublishPrefix); }

// The key is checked against the streamer named in the path, so a key is judged for that streamer
// alone.
bool PublishApi::authorise(std::string_view target, std::string_view authorization) const {
  const auto path = split_publish_path(target);
  if (!path) return false;
  return store_.check_publish_key(path->streamer, bearer_key(authorization));
}

// The limit follows from the path and the flag alone, without the method or the body. Paths that
// match no case, known or not, get the single item limit.
std::size_t PublishApi::body_limit(std::string_view target, bool authorised) const {
  if (!authorised) return limits_.max_refused_bytes;
  const auto path = split_publish_path(target);
  if (!path) return limits_.max_refused_bytes;
  if (path->rest.starts_with("/config/")) return limits_.max_config_bytes;
  if (path->rest.starts_with("/pictures/")) return limits_.max_picture_bytes;
  if (gifts_ && path->rest.starts_with(kGiftsPublishPrefix)) return limits_.max_gifts_bytes;
  if (path->rest == "/follows/batch" || path->rest == "/cards/batch") return limits_.max_batch_bytes;
  return limits_.max_item_bytes;
}

AdminReply PublishApi::handle(std::string_view method, std::string_view target, bool authorised,
                              const std::string& body) {
  // The path is judged before the flag, so a malformed target answers 404 even without a valid
  // key.
  const auto path = split_publish_path(target);
  if (!path) return fail(404, texts::kAdminUnknownRoute);
  if (!authorised) return fail(401, texts::kPublishRefused);
  const std::string& streamer = path->streamer;
  const std::string_view rest = path->rest;

  if (method == "GET" && rest == "/health") return AdminReply{200, R"({"ok":true})"};
  // With a gifts board present, this prefix is handed over for every method and never reaches the
  // routes below. The target is split again because PublishPath does not keep the query.
  if (gifts_ && rest.starts_with(kGiftsPublishPrefix)) {
    const auto split = split_target(target);
    return handle_gifts_publish(*gifts_, method, streamer, rest, split ? std::string_view(split->query) : "", body);
  }
  // The picture body is passed on as raw bytes, so this branch must come before the JSON parsing.
  // "/pictures/abc" gives the key "abc".
  if (method == "PUT" && rest.starts_with("/pictures/")) {
    return admin_.put_picture(streamer, std::string(rest.substr(std::string_view("/pictures/").size())), body);
  }

  if (method == "POST" && (rest == "/follows/batch" || rest == "/cards/batch")) {
    const auto parsed = parse_json(body);
    if (!parsed || !parsed->is_array()) return fail(400, texts::kBatchNotArray);
    // Counted before anything is passed on, so an oversized batch is refused whole.
    if (parsed->size() > limits_.max_batch_items) {
      return fail(413, too_many_items());
    }
    return rest == "/follows/batch" ? admin_.add_follows(streamer, *parsed) : admin_.add_cards(streamer, *parsed);
  }

  // The route is settled before the body is parsed, so an unknown route with broken JSON answers
  // 404 and not 400.
  const bool is_config = method == "PUT" && rest.starts_with("/config/");
  const bool known =
      is_config || (method == "POST" && (rest == "/follows" || rest == "/cards" || rest == "/tokens" ||
                                         rest == "/tokens/revoke"));
  if (!known) return fail(404, texts::kAdminUnknownRoute);

  const auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object()) return fail(400, texts::kAdminBadJson);
  if (is_config) return admin_.set_config(streamer, std::string(rest.substr(std::string_view("/config/").size())), *parsed);
  if (rest == "/follows") return admin_.add_follow(streamer, *parsed);
  if (rest == "/cards") return admin_.add_card(streamer, *parsed);

  // Only the two token routes are left here, and both need the overlay as a string.
  const auto overlay = parsed->find("overlay");
  if (overlay == parsed->end() || !overlay->is_string()) return fail(400, texts::kAdminBadOverlay);
  if (rest == "/tokens") {
    // The studio never chooses a token: a fresh one comes from this server,
    // and it is the overlay's only link from then on.
    if (parsed->contains("token")) return fail(400, texts::kAdminBadToken);
    return admin_.renew_token(streamer, overlay->get<std::string>());
  }
  return admin_.revoke_tokens(streamer, overlay->get<std::string>(), *parsed);
}

std::string PublishApi::too_many_items() const {
  return std::string(texts::kBatchTooManyItems) + std::to_string(limits_.max_batch_items) + " items";
}

// Only the exact path "/feed" after the streamer matches; a query does not matter. The key is not
// checked here.
std::optional<std::string> PublishApi::feed_socket_streamer(std::string_view target) const {
  const auto path = split_publish_path(target);
  if (!path || path->rest != "/feed") return std::nullopt;
  return path->streamer;
}

// A header without a usable bearer key gives the digest of empty input, not an error.
Digest PublishApi::key_digest(std::string_view authorization) { return sha256(bearer_key(authorization)); }

// Every answer carries "ack": the sender's id once it is known to be an integer, null before that.
// A message with id 7 whose items are all accepted is answered {"ack":7}, with no status member.
std::string PublishApi::socket_message(const std::string& streamer, std::string_view message) {
  const auto refuse = [](const json& id, unsigned status, std::string_view text) {
    return dump_json({{"ack", id}, {"status", status}, {"error", text}});
  };
  const auto parsed = parse_json(message);
  if (!parsed || !parsed->is_object()) return refuse(nullptr, 400, texts::kAdminBadJson);
  const auto id_member = parsed->find("id");
  if (id_member == parsed->end() || !id_member->is_number_integer()) return refuse(nullptr, 400, texts::kSocketBadId);
  const json& id = *id_member;
  const auto follows = parsed->find("follows");
  const auto cards = parsed->find("cards");
  const bool is_follows = follows != parsed->end();
  // Equal flags mean that both lists or neither were sent, and either case is refused; exactly one
  // kind must be present.
  if (is_follows == (cards != parsed->end())) return refuse(id, 400, texts::kSocketOneKind);
  const json& items = is_follows ? *follows : *cards;
  if (!items.is_array()) return refuse(id, 400, texts::kBatchNotArray);
  if (items.size() > limits_.max_batch_items) {
    return refuse(id, 413, too_many_items());
  }
  const BatchOutcome outcome =
      is_follows ? admin_.publish_follow_batch(streamer, items) : admin_.publish_card_batch(streamer, items);
  // A status other than 200 fails the batch as a whole. With 200, refused items are listed by
  // index beside the ack, so the sender can tell which ones failed.
  if (outcome.status != 200) return refuse(id, outcome.status, outcome.error);
  json ack = {{"ack", id}};
  if (!outcome.refused.empty()) {
    json refused = json::array();
    for (const auto& [index, text] : outcome.refused) refused.push_back({{"index", index}, {"error", text}});
    ack["refused"] = std::move(refused);
  }
  return dump_json(ack);
}

}  // namespace overlay_server
