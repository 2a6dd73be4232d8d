/*
 * Turns one HTTP request into a status and a JSON body, working through the Storage and the
 * sign-in service it is given. handle_request splits the target, answers health and sign-in
 * without a key, then checks the streamer's key, parses the body of a POST and picks a route by
 * area, method and depth. The route handlers refuse malformed input before they call the storage
 * operation, and turn a storage error into a reply through one shared function. admit_body takes
 * the same key decision from target and header alone; handle_request repeats it and does not rely
 * on it having run.
 */
#include "api.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "keys.h"
#include "numbers.h"
#include "replies.h"
#include "sign_in.h"
#include "texts.h"

namespace points {

namespace {

// The not_found text lets a route say what is missing, for instance an account instead of a path.
// Unavailable breaks out of the switch to the 503 below; without a default label, a compiler can
// warn here when Failure gains an enumerator.
ApiReply failure(Failure f, std::string_view not_found = texts::kNotFound) {
  switch (f) {
    case Failure::NotFound: return refusal(404, "not_found", not_found);
    case Failure::Conflict: return refusal(409, "conflict", texts::kConflict);
    case Failure::Cancelled: return refusal(409, "cancelled", texts::kCancelled);
    case Failure::Stale: return refusal(409, "stale", texts::kStale);
    case Failure::SameAccount: return refusal(409, "same_account", texts::kSameAccount);
    case Failure::Overflow: return refusal(409, "overflow", texts::kOverflow);
    case Failure::Invalid: return invalid();
    case Failure::Unavailable: break;
  }
  return refusal(503, "unavailable", texts::kUnavailable);
}

// "/v1/streamers/ann" gives "v1", "streamers", "ann". A trailing slash adds an empty last part, so
// it changes the depth the routes compare, and a path that does not start with a slash gives no
// parts. The parts are views into the caller's text, which must outlive them, and are not
// percent-decoded.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    if (path.front() != '/') return {};
    path.remove_prefix(1);
    const auto end = path.find('/');
    parts.push_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end);
  }
  return parts;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A, and "+" becomes a space. An escape cut short, such
// as "%4", or one with a non-hex digit gives nullopt instead of passing through as text.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The first pair with the name wins: "limit=5&limit=9" gives 5. A missing name and an empty value
// both give an empty string, so nullopt means only a broken escape. Names are compared as sent,
// without decoding.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::string();
}

// The pointer leads into the object and holds only while that object lives unchanged. A member
// that is present with the value null gives a pointer, not nullptr, so callers that accept null
// test for it.
const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Missing, unreadable and zero all give nullopt, so callers have one case to refuse. It also reads
// sequence and version numbers, which therefore cannot be zero either.
std::optional<std::int64_t> id_member(const json& object, const char* name) {
  const auto text = text_member(object, name);
  if (!text) return std::nullopt;
  const auto value = parse_count(*text);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

// The false argument turns off exceptions, so malformed text comes back as a discarded value.
// Arrays and bare values are refused too, since the handlers look members up by name.
std::optional<json> parse_body(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

// Same work whether the streamer exists or not: an unknown one is compared
// against a digest no key has.
bool authorised(Storage& storage, const std::string& streamer, std::string_view authorization) {
  constexpr std::string_view kBearer = "Bearer ";
  const bool has_bearer = authorization.substr(0, kBearer.size()) == kBearer;
  // Without the prefix an empty key is still digested, to keep the work alike; has_bearer in the
  // return then refuses it whatever the comparisons said.
  const std::string presented = key_digest(has_bearer ? authorization.substr(kBearer.size()) : std::string_view());
  const auto stored = storage.key_hash(streamer);
  const std::string expected = stored ? *stored : std::string(64, 'x');
  // The comparison stands on the left so that it runs even when no digest is stored; swapped, the
  // && would skip it. The loop below keeps its call on the left for the same reason.
  bool same = same_digest(presented, expected) && stored.has_value();
  // The keys of the streamer's sign-ins, each compared the same way.
  for (const std::string& given : storage.sign_in_key_hashes(streamer)) same = same_digest(presented, given) || same;
  return has_bearer && same;
}

ApiReply credits_post(Storage& storage, const std::string& streamer, const json& body) {
  const auto operation_id = text_member(body, "operation_id");
  const auto account_id = id_member(body, "account_id");
  const auto amount_text = text_member(body, "amount");
  if (!operation_id || !valid_operation_id(*operation_id) || !account_id || !amount_text) return invalid();
  const auto amount = parse_amount(*amount_text);
  // A missing amount gets the general refusal above; one that is present but unreadable gets a
  // text of its own.
  if (!amount) return refusal(400, "invalid_request", texts::kInvalidAmount);
  auto done = storage.credit(streamer, CreditRequest{*operation_id, *account_id, *amount});
  if (!done) return failure(done.error(), texts::kAccountNotFound);
  return reply(200, *done);
}

ApiReply merges_post(Storage& storage, const std::string& streamer, const json& body) {
  MergeRequest r;
  const auto operation_id = text_member(body, "operation_id");
  const auto first = id_member(body, "first_id"), second = id_member(body, "second_id");
  const auto first_version = id_member(body, "first_version"), second_version = id_member(body, "second_version");
  const auto preserve = id_member(body, "preserve_id");
  const auto final_username = text_member(body, "final_username");
  // All seven members are required, and the optionals are dereferenced only after this test. The
  // two versions are passed on as the caller gave them; comparing them is left to the storage.
  if (!operation_id || !valid_operation_id(*operation_id) || !first || !second || !first_version ||
      !second_version || !preserve || !final_username) {
    return invalid();
  }
  r.operation_id = *operation_id;
  r.first_id = *first;
  r.second_id = *second;
  r.first_version = *first_version;
  r.second_version = *second_version;
  r.preserve_id = *preserve;
  r.final_username = *final_username;
  auto done = storage.merge(streamer, r);
  if (!done) return failure(done.error(), texts::kAccountNotFound);
  return reply(200, *done);
}

// The whole batch is checked before apply_events is called, so one bad event refuses all of them
// and nothing is applied. An empty list passes and reaches the storage.
ApiReply events_post(Storage& storage, const std::string& streamer, const json& body) {
  const auto source = text_member(body, "source");
  const json* list = member(body, "events");
  if (!source || !valid_operation_id(*source) || !list || !list->is_array() || list->size() > kMaxEventsPerBatch) {
    return invalid();
  }
  std::vector<LiveEvent> events;
  // Sequence numbers must rise strictly, though gaps are fine: 3 then 5 passes, a second 5 is
  // refused. Starting at 0 lets the first event carry any number from 1.
  std::int64_t previous = 0;
  for (const json& item : *list) {
    if (!item.is_object()) return invalid();
    LiveEvent e;
    const auto seq = id_member(item, "seq");
    const auto kind = text_member(item, "kind");
    const auto username = text_member(item, "viewer_username");
    if (!seq || *seq <= previous || !kind || !username || username->empty() || username->size() > 64) {
      return invalid();
    }
    previous = *seq;
    static const std::vector<std::string> kKinds = {"comment", "like", "gift", "follow", "share", "join"};
    if (std::find(kKinds.begin(), kKinds.end(), *kind) == kKinds.end()) return invalid();
    e.seq = *seq;
    e.kind = *kind;
    e.viewer_username = *username;
    // Absent and null both leave the id unset. Otherwise it must be text that parse_count accepts;
    // the parsed number is dropped and the text itself is kept.
    if (const json* id = member(item, "tiktok_user_id"); id && !id->is_null()) {
      if (!id->is_string() || !parse_count(id->get<std::string>())) return invalid();
      e.tiktok_user_id = id->get<std::string>();
    }
    // Likes carry "count" and gifts carry "coins"; both land in e.count and are required. Other
    // kinds keep the field's default, and such members on them are ignored.
    const char* count_name = e.kind == "like" ? "count" : e.kind == "gift" ? "coins" : nullptr;
    if (count_name) {
      const auto count = text_member(item, count_name);
      const auto value = count ? parse_count(*count) : std::nullopt;
      if (!value) return invalid();
      e.count = *value;
    }
    events.push_back(std::move(e));
  }
  auto done = storage.apply_events(streamer, *source, events);
  if (!done) return failure(done.error());
  return reply(200, json{{"accepted_through", decimal(*done)}});
}

}  // namespace

// Upper-case letters are refused, not folded, so one streamer has one spelling. The name is tested
// as it stands in the path, so a percent-encoded one fails on its "%".
bool valid_streamer(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.')) return false;
  }
  return true;
}

// Takes 8 to 64 characters, none of which needs escaping in a path, so an id sent in a body can be
// used unchanged under "credits/". The source of an event batch follows the same rule.
bool valid_operation_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

BodyAdmission admit_body(Storage& storage, std::string_view target, std::string_view authorization) {
  const auto parts = split_path(target.substr(0, target.find('?')));
  BodyAdmission out;
  // Other paths get the defaults, no refusal and kMaxBodyBytes, and handle_request gives them
  // their answer later.
  if (parts.size() < 4 || parts[0] != "v1" || parts[1] != "streamers") return out;
  const std::string streamer(parts[2]);
  if (!valid_streamer(streamer) || !authorised(storage, streamer, authorization)) {
    out.refusal = refusal(401, "unauthorized", texts::kUnauthorized);
  } else if (parts[3] == "events") {
    out.body_limit = kMaxEventsBodyBytes;
  }
  return out;
}

ApiReply handle_request(Storage& storage, const ApiRequest& request, SignInService* sign_in) {
  // The path parts and the query are views into request.target, so the request must stay unchanged
  // until the reply is built.
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const auto parts = split_path(path);
  const bool get = request.method == "GET", post = request.method == "POST";

  if (parts.size() == 2 && parts[0] == "v1" && parts[1] == "health") {
    if (!get) return refusal(405, "method", texts::kMethod);
    return reply(200, json{{"ok", true}, {"api", 1}});
  }
  // Sign-in comes before the streamer has anything of this server: these
  // routes need no key; the code's verifier or the token itself is the proof.
  if (parts.size() == 3 && parts[0] == "v1" && parts[1] == "sign-in") {
    if (!post) return refusal(405, "method", texts::kMethod);
    if (!sign_in) return refusal(503, "sign_in_off", texts::kSignInOff);
    return sign_in->handle(std::string(parts[2]), request.body);
  }
  if (parts.size() < 4 || parts[0] != "v1" || parts[1] != "streamers") return failure(Failure::NotFound);
  const std::string streamer(parts[2]);
  // The key is checked before anything else is looked at, so a caller
  // without it learns nothing, not even whether a path exists.
  if (!valid_streamer(streamer) || !authorised(storage, streamer, request.authorization)) {
    return refusal(401, "unauthorized", texts::kUnauthorized);
  }
  const std::string_view area = parts[3];
  const std::size_t depth = parts.size();

  std::optional<json> body;
  if (post) {
    // The limit is applied here as well, so it also holds for a caller that did not go through
    // admit_body.
    if (request.body.size() > (area == "events" ? kMaxEventsBodyBytes : kMaxBodyBytes)) {
      return refusal(413, "too_large", texts::kTooLarge);
    }
    // An empty body counts as an empty object, which lets a cancel be posted without one. Routes
    // with required members still refuse it.
    body = parse_body(request.body.empty() ? std::string("{}") : request.body);
    if (!body) return invalid();
  }

  if (area == "accounts" && get && depth == 4) {
    const auto prefix = query_value(query, "prefix");
    const auto limit_text = query_value(query, "limit");
    if (!prefix || !limit_text || prefix->size() > 64) return invalid();
    // A missing or empty limit means the maximum. A value outside the range is refused, not
    // clamped: with a maximum of 40, 41 is an error.
    int limit = kMaxSearchResults;
    if (!limit_text->empty()) {
      const auto value = parse_count(*limit_text);
      if (!value || *value < 1 || *value > kMaxSearchResults) return invalid();
      limit = static_cast<int>(*value);
    }
    auto found = storage.search(streamer, *prefix, limit);
    if (!found) return failure(found.error());
    return reply(200, json{{"accounts", *found}});
  }
  if (area == "accounts" && get && depth == 5) {
    const auto id = parse_count(parts[4]);
    // An id that is not a number gets the same 404 as an unknown account.
    if (!id) return failure(Failure::NotFound, texts::kAccountNotFound);
    auto found = storage.account(streamer, *id);
    if (!found) return failure(found.error(), texts::kAccountNotFound);
    return reply(200, *found);
  }
  // Dereferencing body is valid in the POST routes because a POST whose body did not parse has
  // already been answered above.
  if (area == "credits" && post && depth == 4) return credits_post(storage, streamer, *body);
  // A malformed operation id matches no route here and falls through to the final 404.
  if (area == "credits" && depth >= 5 && valid_operation_id(parts[4])) {
    const std::string operation_id(parts[4]);
    if (get && depth == 5) {
      auto found = storage.credit_status(streamer, operation_id);
      if (!found) return failure(found.error());
      return reply(200, *found);
    }
    if (post && depth == 6 && parts[5] == "cancel") {
      auto done = storage.cancel_credit(streamer, operation_id);
      if (!done) return failure(done.error());
      return reply(200, *done);
    }
  }
  if (area == "merge-previews" && post && depth == 4) {
    const auto first = id_member(*body, "first_id"), second = id_member(*body, "second_id");
    if (!first || !second) return invalid();
    auto plan = storage.merge_preview(streamer, *first, *second);
    if (!plan) return failure(plan.error(), texts::kAccountNotFound);
    return reply(200, *plan);
  }
  if (area == "merges" && post && depth == 4) return merges_post(storage, streamer, *body);
  if (area == "backups" && get && depth == 4) {
    auto list = storage.backups(streamer);
    if (!list) return failure(list.error());
    return reply(200, json{{"backups", *list}});
  }
  if (area == "backups" && get && depth == 5) {
    const auto id = parse_count(parts[4]);
    if (!id) return failure(Failure::NotFound);
    auto found = storage.backup(streamer, *id);
    if (!found) return failure(found.error());
    return reply(200, *found);
  }
  if (area == "events" && post && depth == 4) return events_post(storage, streamer, *body);
  // An unknown area, a wrong depth and a wrong method all end here, so GET on "credits" without an
  // id is a 404, not a 405.
  return failure(Failure::NotFound);
}

}  // namespace points
