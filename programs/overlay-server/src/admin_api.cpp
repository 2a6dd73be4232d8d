/*
 * Turns admin requests into changes of the store and frames on the live feeds, and builds the JSON
 * answers. The helpers at the top read a JSON request into typed records and give back either the
 * value or a refusal. handle() finds the route, checks the names it needs and calls one operation;
 * other callers may enter at the operations directly. An operation reads its input first, then
 * changes the store, and tells the hub last, so that frames and refusals sent to open sockets
 * describe what the store already holds. Single items and batches go through the same item
 * readers, and a batch keeps its outcomes by index until batch_reply writes them out.
 */
#include "admin_api.h"

#include <algorithm>
#include <expected>
#include <initializer_list>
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

// Measured on the viewer as dump_json writes it again, not on the bytes received: 65536 bytes
// pass, 65537 are refused.
constexpr std::size_t kMaxViewerBytes = 64 * 1024;

AdminReply ok(json body) { return AdminReply{200, dump_json(body)}; }
// error_text() reads this shape back for batches, so the member name `error` and its text type
// must stay the same in both.
AdminReply fail(unsigned status, std::string_view text) { return AdminReply{status, dump_json({{"error", text}})}; }

// A text member that must name something: `streamer` or `overlay`.
std::optional<std::string> text_member(const json& request, const char* name) {
  const auto it = request.find(name);
  // Absent, null and another type all give nullopt, so the caller has one refusal for all three;
  // optional_text tells them apart.
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An optional text member: absent is fine, another type is not.
std::variant<std::optional<std::string>, AdminReply> optional_text(const json& request, const char* name,
                                                                   std::string_view error) {
  const auto it = request.find(name);
  // An explicit null counts as absent, so a caller may send every member and leave the unused ones
  // null.
  if (it == request.end() || it->is_null()) return std::optional<std::string>{};
  // The variant then holds the finished refusal, which callers look for with get_if before they
  // read the text.
  if (!it->is_string()) return fail(400, error);
  return std::optional<std::string>(it->get<std::string>());
}

// The optional `token` of the token routes, of the token form when given.
std::variant<std::optional<std::string>, AdminReply> optional_token(const json& request) {
  auto token_or = optional_text(request, "token", texts::kAdminBadToken);
  // Only a token that was given is checked for its form. An absent one passes on as nullopt, and a
  // refusal from optional_text falls through to the return unchanged: {"token": 5} was already
  // refused there, with the same text.
  if (auto* token = std::get_if<std::optional<std::string>>(&token_or); token && *token && !is_access_token(**token)) {
    return fail(400, texts::kAdminBadToken);
  }
  return token_or;
}

// The viewer and `requested_at` that follows and cards share.
struct FeedItem {
  json viewer;
  // Kept as the text the request gave: only its type is checked here, not that it reads as a time.
  // Absent and null both end as nullopt.
  std::optional<std::string> requested_at;
};

// The checks run from the outside in, and the first that fails decides the text. The error is a
// view, so it must point at a text that outlives the call, as the constants in `texts` do; callers
// copy it into their reply.
std::expected<FeedItem, std::string_view> read_feed_item(const json& request) {
  // handle() has checked this for a single request, but a batch hands its items over unchecked,
  // and one may be a number or an array.
  if (!request.is_object()) return std::unexpected(texts::kAdminBadJson);
  const auto viewer = request.find("viewer");
  if (viewer == request.end() || !viewer->is_object()) return std::unexpected(texts::kAdminBadViewer);
  // The latest follow is kept on disk and every feed gets a copy: a viewer
  // record is a few names and addresses, never more than this.
  if (dump_json(*viewer).size() > kMaxViewerBytes) return std::unexpected(texts::kAdminViewerTooLarge);
  const auto requested_at = request.find("requested_at");
  // The viewer is copied, not moved, because the request is const and belongs to the caller.
  if (requested_at == request.end() || requested_at->is_null()) return FeedItem{*viewer, std::nullopt};
  if (!requested_at->is_string()) return std::unexpected(texts::kAdminBadText);
  return FeedItem{*viewer, requested_at->get<std::string>()};
}

// The members a cards page draws, each of the kind it draws: texts, counters
// (a number, or a decimal text past a number's exact range), flags, and the
// card's own settings. A member of another kind would stop the page that
// tries to draw it, so the card is refused here instead; members a page does
// not read pass as they are.
bool is_counter(const json& value) {
  // Any JSON number passes, negative and fractional ones too; the strict rules below are for texts
  // alone.
  if (value.is_null() || value.is_number()) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // Digits only: "18446744073709551616", one past the largest 64-bit number, passes, while "",
  // "-5", "1.5" and a text of 65 digits are refused.
  return !text.empty() && text.size() <= 64 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_text(const json& value) { return value.is_null() || value.is_string(); }
// Looser than a boolean: is_primitive() also takes numbers and strings, so 1 or "yes" passes and
// only an array or object is refused.
bool is_flag(const json& value) { return value.is_null() || value.is_primitive(); }

// Expects `viewer` to be an object, which read_feed_item has made sure of. Nothing is required
// here: an absent or null member passes, and only a present one of the wrong kind refuses the
// card. {"points_balance": "12"} passes, {"points_balance": [12]} does not.
bool drawable_card_viewer(const json& viewer) {
  const auto all = [&](const json& object, std::initializer_list<const char*> names, bool (*kind)(const json&)) {
    for (const char* name : names) {
      if (const auto it = object.find(name); it != object.end() && !kind(*it)) return false;
    }
    return true;
  };
  if (!all(viewer, {"viewer_username", "avatar_url", "card_type"}, is_text) ||
      !all(viewer, {"points_balance", "likes_count", "comments_count", "coins_count"}, is_counter) ||
      !all(viewer, {"is_holographic", "is_premium"}, is_flag)) {
    return false;
  }
  const auto settings = viewer.find("card_settings");
  if (settings == viewer.end() || settings->is_null()) return true;
  // Needs its own check: find() on a JSON value that is not an object finds nothing, so the checks
  // below would let an array or a text through as if its members were absent.
  if (!settings->is_object()) return false;
  return all(*settings, {"border_color"}, is_text) && all(*settings, {"is_gold", "is_diamond", "is_universe"}, is_flag);
}

// A card as it will be stored: its event id is drawn here when the studio
// gave none, so that nothing can fail once the first card of a batch is out.
struct CardItem {
  FeedItem item;
  std::string trigger;
  // A text or an integer, kept in the type it came in: 5 stays a number and "5" a text.
  json event_id;
};

// Failures: a refused item (400), or the random source failing (500).
std::expected<CardItem, AdminReply> read_card_item(const json& request) {
  auto item = read_feed_item(request);
  if (!item) return std::unexpected(fail(400, item.error()));
  if (!drawable_card_viewer(item->viewer)) return std::unexpected(fail(400, texts::kAdminBadCardViewer));
  auto trigger_or = optional_text(request, "trigger", texts::kAdminBadText);
  if (auto* reply = std::get_if<AdminReply>(&trigger_or)) return std::unexpected(*reply);
  // "stats" stands in for a trigger that is absent or null; an empty text was given, so it is
  // kept.
  CardItem card{std::move(*item), std::get<std::optional<std::string>>(trigger_or).value_or("stats"), nullptr};
  if (const auto it = request.find("event_id"); it != request.end() && !it->is_null()) {
    // An integer or a text is taken as it is; 1.5, true, arrays and objects are refused.
    if (!it->is_string() && !it->is_number_integer()) return std::unexpected(fail(400, texts::kAdminBadEventId));
    card.event_id = *it;
  } else {
    auto generated = random_hex(16);
    // The status matters beyond the answer: publish_card_batch takes 500 and above as a reason to
    // refuse the whole batch, and 400 as a refusal of this item alone.
    if (!generated) return std::unexpected(fail(500, texts::kAdminNoRandom));
    card.event_id = *generated;
  }
  return card;
}

// The error text of a refusal built by fail().
std::string error_text(const AdminReply& reply) {
  // A batch puts this text inside its own JSON. Passing on the whole body would nest one encoded
  // object in another, so the text is taken out first, with the raw body as the fallback.
  const auto parsed = parse_json(reply.body);
  if (parsed && parsed->is_object() && parsed->contains("error") && (*parsed)["error"].is_string()) {
    return (*parsed)["error"].get<std::string>();
  }
  return reply.body;
}

}  // namespace

// Routes are settled before the body is parsed, so an unknown route gets 404 whatever its body
// holds. From then on the order is body, streamer, overlay, and the first that fails gives the
// answer.
AdminReply AdminApi::handle(const AdminRequest& request) {
  const auto split = split_target(request.target);
  if (!split) return fail(404, texts::kAdminUnknownRoute);
  const std::string& path = split->path;
  const std::string& method = request.method;

  if (method == "GET" && path == "/health") return ok({{"ok", true}});

  // Handled ahead of the JSON routes because its body is the PNG itself, which parse_json would
  // refuse; the names come in the query instead.
  if (method == "PUT" && path == "/pictures") {
    const FormPairs query = parse_form(split->query);
    const auto streamers = values_named(query, "streamer");
    const auto ids = values_named(query, "id");
    // A repeated `streamer` is refused rather than one of them picked. An absent or repeated `id`
    // goes on as an empty text, for the id check in put_picture to judge.
    if (streamers.size() != 1 || !is_streamer_name(streamers.front())) return fail(400, texts::kAdminBadStreamer);
    return put_picture(std::string(streamers.front()), ids.size() == 1 ? std::string(ids.front()) : std::string(),
                       request.body);
  }

  // A known path with the wrong method is a 404 too. Each path here goes with one method, which is
  // why the branches below compare the path alone. A route added to this list needs its own branch
  // as well, or it falls through to the end and is treated as /config.
  const bool known = (method == "POST" && (path == "/tokens" || path == "/tokens/revoke" || path == "/follows" ||
                                          path == "/cards" || path == "/publish-keys" ||
                                          path == "/publish-keys/revoke")) ||
                     (method == "PUT" && path == "/config");
  if (!known) return fail(404, texts::kAdminUnknownRoute);

  const auto parsed = parse_json(request.body);
  if (!parsed || !parsed->is_object()) return fail(400, texts::kAdminBadJson);
  const json& body = *parsed;
  const auto streamer = text_member(body, "streamer");
  if (!streamer || !is_streamer_name(*streamer)) return fail(400, texts::kAdminBadStreamer);

  if (path == "/publish-keys") {
    auto issued = store_.issue_publish_key(*streamer);
    if (!issued) return fail(400, issued.error());
    return ok({{"key", *issued}});
  }
  if (path == "/publish-keys/revoke") {
    auto key_or = optional_text(body, "key", texts::kAdminBadPublishKey);
    if (auto* reply = std::get_if<AdminReply>(&key_or)) return *reply;
    auto key = std::get<std::optional<std::string>>(key_or);
    if (key && !is_publish_key(*key)) return fail(400, texts::kAdminBadPublishKey);
    // Without a key, nullopt goes to the store, which stands for all keys of the streamer. The
    // store's answer says which keys went, and that same list closes the sockets below.
    auto revoked = store_.revoke_publish_keys(*streamer, std::move(key));
    if (!revoked) return fail(500, revoked.error());
    // A studio's open publish socket ends now, not at its next message.
    if (publishers_) publishers_->deny(*streamer, kPublisherFeed, *revoked);
    return ok({{"revoked", revoked->size()}});
  }
  if (path == "/follows") return add_follow(*streamer, body);
  if (path == "/cards") return add_card(*streamer, body);

  const auto overlay = text_member(body, "overlay");
  // The routes above this line work on a streamer alone; those below need an overlay that exists.
  if (!overlay || !find_overlay(*overlay)) return fail(400, texts::kAdminBadOverlay);
  if (path == "/tokens") return issue_token(*streamer, *overlay, body);
  if (path == "/tokens/revoke") return revoke_tokens(*streamer, *overlay, body);
  const auto it = body.find("body");
  if (it == body.end()) return fail(400, texts::kAdminBadBody);
  return set_config(*streamer, *overlay, *it);
}

AdminReply AdminApi::set_config(const std::string& streamer, const std::string& overlay, const json& body) {
  // handle() has checked the overlay already, but this operation is public and can be called
  // without it. The token operations repeat the check for the same reason.
  if (!find_overlay(overlay)) return fail(400, texts::kAdminBadOverlay);
  if (!body.is_object()) return fail(400, texts::kAdminBadBody);
  auto stored = store_.set_config(streamer, overlay, body);
  if (!stored) return fail(400, stored.error());
  return ok({{"etag", stored->etag}});
}

AdminReply AdminApi::put_picture(const std::string& streamer, const std::string& id, std::string_view png) {
  if (!is_picture_id(id)) return fail(400, texts::kAdminBadPictureId);
  auto stored = store_.put_picture(streamer, id, png);
  if (!stored) return fail(400, stored.error());
  return ok({{"id", id}});
}

AdminReply AdminApi::issue_token(const std::string& streamer, const std::string& overlay, const json& request) {
  if (!find_overlay(overlay)) return fail(400, texts::kAdminBadOverlay);
  auto token_or = optional_token(request);
  if (auto* reply = std::get_if<AdminReply>(&token_or)) return *reply;
  auto issued = store_.issue_token(streamer, overlay, std::get<std::optional<std::string>>(std::move(token_or)));
  if (!issued) return fail(400, issued.error());
  // Answers with the token the store returned, which is how a caller that sent none learns it.
  return ok({{"token", *issued}});
}

AdminReply AdminApi::renew_token(const std::string& streamer, const std::string& overlay) {
  if (!find_overlay(overlay)) return fail(400, texts::kAdminBadOverlay);
  auto renewed = store_.renew_token(streamer, overlay);
  if (!renewed) return fail(500, renewed.error());
  // Only after the store has made the change: on a failed renewal the function has returned above,
  // and pages open on the old tokens keep running.
  hub_.deny(streamer, overlay, renewed->revoked);
  return ok({{"token", renewed->token}, {"revoked", renewed->revoked.size()}});
}

AdminReply AdminApi::revoke_tokens(const std::string& streamer, const std::string& overlay, const json& request) {
  if (!find_overlay(overlay)) return fail(400, texts::kAdminBadOverlay);
  auto token_or = optional_token(request);
  if (auto* reply = std::get_if<AdminReply>(&token_or)) return *reply;
  auto revoked = store_.revoke(streamer, overlay, std::get<std::optional<std::string>>(std::move(token_or)));
  if (!revoked) return fail(500, revoked.error());
  // Open pages of these tokens get their refusal now, not at their next poll.
  hub_.deny(streamer, overlay, *revoked);
  return ok({{"revoked", revoked->size()}});
}

AdminReply AdminApi::add_follow(const std::string& streamer, const json& request) {
  auto item = read_feed_item(request);
  if (!item) return fail(400, item.error());
  std::vector<NewFollow> follows;
  follows.push_back(NewFollow{std::move(item->viewer), std::move(item->requested_at)});
  // A single follow takes the path of a batch of one; reading front() below relies on one event
  // coming back for it.
  auto events = publish_follows(streamer, std::move(follows));
  if (!events) return fail(500, events.error());
  return ok({{"sequence", std::to_string(events->front().sequence)}});
}

// The HTTPS batch's answer: one {"sequence"} or {"error"} per item.
static AdminReply batch_reply(const BatchOutcome& outcome) {
  // Nothing was published in this case, so there are no results per item, just one error for the
  // whole request.
  if (outcome.status != 200) return fail(outcome.status, outcome.error);
  json results = json::array();
  // Walks both lists at once, which works because `refused` was filled in rising index order. With
  // sequences {7, 0, 8} and a refusal at index 1, the results are "7", the error, "8". The refusal
  // list decides, not the 0.
  auto refused = outcome.refused.begin();
  for (std::size_t i = 0; i < outcome.sequences.size(); ++i) {
    if (refused != outcome.refused.end() && refused->first == i) {
      results.push_back({{"error", refused->second}});
      ++refused;
    } else {
      // Written as text: a reader that holds JSON numbers as doubles would lose digits past 2^53.
      results.push_back({{"sequence", std::to_string(outcome.sequences[i])}});
    }
  }
  return ok({{"results", std::move(results)}});
}

AdminReply AdminApi::add_follows(const std::string& streamer, const json& items) {
  return batch_reply(publish_follow_batch(streamer, items));
}

BatchOutcome AdminApi::publish_follow_batch(const std::string& streamer, const json& items) {
  BatchOutcome outcome;
  if (!items.is_array()) return BatchOutcome{400, std::string(texts::kBatchNotArray), {}, {}};
  // Each item gets its own answer, as it would one at a time: a refused
  // item leaves its neighbours published, in their order.
  outcome.sequences.assign(items.size(), 0);
  std::vector<NewFollow> follows;
  // Where each accepted item stood in the batch. If item 1 of three is refused, slots is {0, 2},
  // and the second event's sequence goes to sequences[2].
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto item = read_feed_item(items[i]);
    if (!item) {
      outcome.refused.emplace_back(i, std::string(item.error()));
      continue;
    }
    slots.push_back(i);
    follows.push_back(NewFollow{std::move(item->viewer), std::move(item->requested_at)});
  }
  auto events = publish_follows(streamer, std::move(follows));
  // The accepted follows go to the store in one call, so its failure answers for the whole batch,
  // and the refusals gathered so far are dropped with it.
  if (!events) return BatchOutcome{500, events.error(), {}, {}};
  for (std::size_t i = 0; i < events->size(); ++i) outcome.sequences[slots[i]] = (*events)[i].sequence;
  return outcome;
}

std::expected<std::vector<FollowEvent>, std::string> AdminApi::publish_follows(const std::string& streamer,
                                                                              std::vector<NewFollow> follows) {
  auto events = store_.add_follows(streamer, std::move(follows));
  // An empty list is a normal outcome, as when every item of a batch was refused; there is nothing
  // to send then.
  if (!events || events->empty()) return events;
  // One follow feeds both follow overlays; each frame names its overlay.
  // Frames are made only for a feed with a page open.
  const bool alerts_open = hub_.has_subscribers(streamer, kFollowAlertsId);
  const bool last_open = hub_.has_subscribers(streamer, kLastFollowId);
  if (!alerts_open && !last_open) return events;
  FrameBatch alerts;
  FrameBatch last;
  for (const FollowEvent& event : *events) {
    // Built once per event and used for both overlays, so that the work the two frames share is
    // not done twice.
    const FollowFrameParts parts(streamer, event);
    if (alerts_open) alerts.push_back(parts.frame(kFollowAlertsId));
    if (last_open) last.push_back(parts.frame(kLastFollowId));
  }
  hub_.publish(streamer, kFollowAlertsId, std::move(alerts));
  hub_.publish(streamer, kLastFollowId, std::move(last));
  return events;
}

AdminReply AdminApi::add_card(const std::string& streamer, const json& request) {
  auto card = read_card_item(request);
  // The error is already a complete reply, with its own status of 400 or 500.
  if (!card) return card.error();
  // Stored first because the frame is made from the event the store returns, sequence included.
  const CardEvent event = store_.add_card(streamer, std::move(card->event_id), std::move(card->trigger),
                                          std::move(card->item.viewer), std::move(card->item.requested_at));
  hub_.publish(streamer, kCardsId, card_frame(streamer, event));
  return ok({{"sequence", std::to_string(event.sequence)}});
}

AdminReply AdminApi::add_cards(const std::string& streamer, const json& items) {
  return batch_reply(publish_card_batch(streamer, items));
}

// Works in two passes: every item is read and given its event id before any card is stored.
// Joining the passes would let a failing random source stop the batch with some cards already
// stored, and a repeat of the batch would then store those again.
BatchOutcome AdminApi::publish_card_batch(const std::string& streamer, const json& items) {
  BatchOutcome outcome;
  if (!items.is_array()) return BatchOutcome{400, std::string(texts::kBatchNotArray), {}, {}};
  outcome.sequences.assign(items.size(), 0);
  std::vector<CardItem> cards;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto card = read_card_item(items[i]);
    if (!card) {
      // The random source failing is the server's trouble, not the item's:
      // the whole batch is refused before any card is out, and comes again.
      if (card.error().status >= 500) return BatchOutcome{card.error().status, error_text(card.error()), {}, {}};
      outcome.refused.emplace_back(i, error_text(card.error()));
      continue;
    }
    slots.push_back(i);
    cards.push_back(std::move(*card));
  }
  FrameBatch frames;
  frames.reserve(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    CardItem& card = cards[i];
    const CardEvent event = store_.add_card(streamer, std::move(card.event_id), std::move(card.trigger),
                                            std::move(card.item.viewer), std::move(card.item.requested_at));
    frames.push_back(card_frame(streamer, event));
    // Refused items keep the 0 set at the start, since `slots` holds accepted positions only.
    outcome.sequences[slots[i]] = event.sequence;
  }
  // The frames go out in one call after all cards are stored, in the batch's order.
  hub_.publish(streamer, kCardsId, std::move(frames));
  return outcome;
}

}  // namespace overlay_server
