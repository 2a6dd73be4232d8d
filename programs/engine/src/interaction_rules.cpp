/*
 * Checks and rebuilds the rows of interaction profiles and the effects of game files, so that
 * stored data holds known members within known limits. check_game_effects comes first: it gives
 * effects the complete shape that later code indexes without tests. check_rows then sends each row
 * to custom_row or native_row_of, both of which use common_members, and enforces the limits that
 * span the list. It runs strictly for a save, where the first fault refuses everything, or
 * leniently for stored rows, where faulty ones are set aside. Helpers judge webhook addresses and
 * profile names.
 */
#include "interaction_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>

#include "interaction_texts.h"
#include "key_names.h"
#include "texts.h"

namespace vey {

namespace {

// What a custom row may listen to. "NewJoin" and "Other" are missing from the native list below,
// so a game effect cannot use them.
constexpr std::array<std::string_view, 7> kEventTypes = {"NewGift", "NewLikes", "NewFollow", "NewShare",
                                                         "NewJoin", "NewChat", "Other"};
// Events a game's native effect may listen to.
constexpr std::array<std::string_view, 5> kNativeEvents = {"NewGift", "NewLikes", "NewFollow", "NewShare", "NewChat"};
// Counted in bytes. A larger picture is dropped from giftInfo without refusing the row.
constexpr std::size_t kMaxGiftImage = 256 * 1024;
constexpr std::size_t kMaxEffects = 500;
constexpr std::size_t kMaxParameters = 50;
constexpr std::size_t kMaxOptions = 100;
constexpr std::size_t kMaxIdLength = 128;
constexpr double kMaxCooldown = 3.402823e38;
constexpr std::int64_t kMaxNativeLikes = 2'147'483'647;
constexpr std::uint64_t kMaxLikesEvery = 1'000'000'000;

// A refusal of one row: its text, whose "{0}" is the row's position and
// "{1}" the value at fault.
struct RowError {
  std::string_view text;
  std::string value = {};
};

using Checked = std::expected<json, RowError>;

// The type test must come first: get_ref throws when the value is not a string.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, const json& value) {
  return value.is_string() && std::ranges::find(values, value.get_ref<const std::string&>()) != values.end();
}

// Compares as unsigned char, so the bytes of multi-byte UTF-8 characters, all above 127, are not
// taken for control characters.
bool has_control(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 32 || c == 127; });
}

// A short plain text: a string of at most `max` characters without control characters.
bool plain_text(const json& value, std::size_t max) {
  return value.is_string() && !has_control(value.get_ref<const std::string&>()) &&
         utf8_length(value.get_ref<const std::string&>()) <= max;
}

// Unsigned numbers are tested first because is_number_integer is true for them too, and reading
// one above INT64_MAX as signed would wrap. A whole float counts as an integer, so 5.0 gives 5 and
// 5.5 gives nothing. The 9.0e15 bound stays below 2^53, up to which a double holds each integer
// exactly.
std::optional<std::int64_t> integer_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double v = value.get<double>();
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.0e15) return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

std::optional<double> finite_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Hundredths, the finest step the studio's fields offer: the stored value is
// exactly the one a user reads back.
json hundredths(double value) {
  // 0.333 scales to 33.3, rounds to 33 and is stored as 0.33. A whole result becomes a JSON
  // integer, so 2.0 is written as 2.
  const double scaled = std::round(value * 100.0);
  if (std::fmod(scaled, 100.0) == 0.0) return static_cast<std::int64_t>(scaled / 100.0);
  return scaled / 100.0;
}

// Rows are counted from 1 for the reader: index 0 is reported as row 1.
std::string position_error(std::size_t index, const RowError& error) {
  return texts::fill(error.text, {std::to_string(index + 1), error.value});
}

// Returns a reference, possibly to the fallback itself, so the fallback must live as long as the
// result is used. That is why callers pass static or named values, and use a temporary only within
// a single expression.
const json& member_or(const json& object, std::string_view key, const json& fallback) {
  const json* found = member(object, key);
  return found ? *found : fallback;
}

// The members every row has, checked and copied into `out`.
std::optional<RowError> common_members(const json& row, json& out) {
  // Fills `out` step by step, so after an error it holds only some members and must be discarded.
  // Members absent from the row get their defaults; those present with a wrong type or range
  // refuse it, except giftInfo.
  static const json kEmpty = "";
  const json& key = member_or(row, "key", kEmpty);
  if (!key.is_string() || utf8_length(key.get_ref<const std::string&>()) > 20) return RowError{texts::kErrRowKey, ""};
  std::string key_text = key.get<std::string>();
  // For a key of blanks only, the first erase removes everything and the second then starts at
  // npos + 1, which is 0, on an empty string. An empty key is accepted and means that no key is
  // set.
  key_text.erase(0, key_text.find_first_not_of(" \t"));
  key_text.erase(key_text.find_last_not_of(" \t") + 1);
  if (!key_text.empty() && !keysym_for_key_name(key_text)) return RowError{texts::kErrRowKey, key_text};
  out["key"] = key_text;

  static const json kZero = 0;
  static const json kOne = 1;
  // The range is tested before rounding, so 2.004 is refused although it would round to 2.
  const auto hold = finite_number(member_or(row, "hold", kZero));
  if (!hold || *hold < 0 || *hold > 2) return RowError{texts::kErrRowHold};
  out["hold"] = hundredths(*hold);
  const auto volume = finite_number(member_or(row, "volume", kOne));
  if (!volume || *volume < 0 || *volume > 2) return RowError{texts::kErrRowVolume};
  out["volume"] = hundredths(*volume);

  const json& sound = member_or(row, "sound", kEmpty);
  // The path limit counts bytes, not characters. Whether the sound file exists is not looked at
  // here.
  if (!sound.is_string() || has_control(sound.get_ref<const std::string&>()) ||
      sound.get_ref<const std::string&>().size() > kMaxPathLength) {
    return RowError{texts::kErrRowSound};
  }
  out["sound"] = sound;

  if (const json* gift = member(row, "giftInfo"); gift && gift->is_object()) {
    // Only a hint for the gift's picture: kept when it has a usable shape.
    const json* name = member(*gift, "name");
    const json* id = member(*gift, "id");
    if (name && plain_text(*name, kMaxTextLength) && id && (id->is_number() || plain_text(*id, kMaxIdLength))) {
      const json* image = member(*gift, "image");
      const json* diamonds = member(*gift, "diamonds");
      // A price that is missing, negative or not a number becomes 0, and an unusable picture
      // becomes empty; neither costs the row its hint.
      const auto price = diamonds ? finite_number(*diamonds) : std::nullopt;
      out["giftInfo"] = json{
          {"id", *id},
          {"name", *name},
          {"image", image && image->is_string() && image->get_ref<const std::string&>().size() <= kMaxGiftImage &&
                            !has_control(image->get_ref<const std::string&>())
                        ? *image
                        : json("")},
          {"diamonds", price && *price >= 0 ? *diamonds : json(0)}};
    }
  }

  // A null overlay counts as absent, while a malformed one refuses the row. A block without an
  // identity receives a fresh one here; clashes between rows are settled later in check_rows.
  if (const json* overlay = member(row, "overlay"); overlay && !overlay->is_null()) {
    if (!overlay->is_object()) return RowError{texts::kErrRowOverlay};
    static const json kFalse = false;
    static const json kNeutral = "neutral";
    const json& id = member_or(*overlay, "id", kEmpty);
    const json& enabled = member_or(*overlay, "enabled", kFalse);
    const json& label = member_or(*overlay, "label", kEmpty);
    const json& tone = member_or(*overlay, "tone", kNeutral);
    if (!plain_text(id, kMaxOverlayIdLength) || !enabled.is_boolean() || !plain_text(label, kMaxTextLength) ||
        !(tone == "bonus" || tone == "malus" || tone == "neutral")) {
      return RowError{texts::kErrRowOverlay};
    }
    out["overlay"] = json{{"id", id.get_ref<const std::string&>().empty() ? json(new_uuid()) : id},
                          {"enabled", enabled},
                          {"label", label},
                          {"tone", tone}};
  }
  return std::nullopt;
}

// An absent or null webhook leaves `out` without the member. The event type is passed in because
// the minimum of coins is kept for gifts only.
std::optional<RowError> webhook_member(const json& row, const std::string& type, json& out) {
  const json* webhook = member(row, "webhook");
  if (!webhook || webhook->is_null()) return std::nullopt;
  if (!webhook->is_object()) return RowError{texts::kErrRowWebhook};
  static const json kEmpty = "";
  static const json kName = "Webhook";
  static const json kFalse = false;
  static const json kZero = 0;
  const json& url = member_or(*webhook, "url", kEmpty);
  const json& name = member_or(*webhook, "name", kName);
  const json& enabled = member_or(*webhook, "enabled", kFalse);
  const json& min_coins = member_or(*webhook, "minCoins", kZero);
  if (!name.is_string() || has_control(name.get_ref<const std::string&>())) return RowError{texts::kErrRowWebhook};
  if (utf8_length(name.get_ref<const std::string&>()) > kMaxWebhookName) return RowError{texts::kErrRowWebhookName};
  if (!enabled.is_boolean()) return RowError{texts::kErrRowWebhook};
  // An address being typed may be stored while the webhook is off; it is
  // only called once switched on, which needs a sound address.
  if (!url.is_string() || has_control(url.get_ref<const std::string&>()) ||
      utf8_length(url.get_ref<const std::string&>()) > kMaxWebhookUrl ||
      (enabled.get<bool>() && !webhook_url_ok(url.get_ref<const std::string&>()))) {
    return RowError{texts::kErrRowWebhookUrl};
  }
  const auto coins = finite_number(min_coins);
  if (!coins || *coins < 0 || *coins > 1e9) return RowError{texts::kErrRowMinCoins};
  json checked{{"url", url}, {"name", name}, {"enabled", enabled}, {"minCoins", min_coins}};
  // Applied after the range check, so an invalid minimum refuses the row for other events too.
  if (type != "NewGift") checked["minCoins"] = 0;  // only gifts have a value
  out["webhook"] = std::move(checked);
  return std::nullopt;
}

// The type is settled first, since both likesEvery and the webhook's minimum depend on it. `out`
// may be half filled when an error is returned.
std::optional<RowError> custom_row(const json& row, json& out) {
  static const json kGift = "NewGift";
  static const json kEmpty = "";
  const json& type = member_or(row, "type", kGift);
  if (!one_of(kEventTypes, type)) return RowError{texts::kErrRowType};
  out["type"] = type;
  const json& match = member_or(row, "match", kEmpty);
  if (!match.is_string() || utf8_length(match.get_ref<const std::string&>()) > kMaxTextLength) {
    return RowError{texts::kErrRowMatch};
  }
  if (has_control(match.get_ref<const std::string&>())) return RowError{texts::kErrRowText};
  out["match"] = match;
  // Custom rows keep this as text: empty for other events and when the user left it blank,
  // otherwise digits without leading zeros.
  std::string likes;
  if (type == "NewLikes") {
    const json& every = member_or(row, "likesEvery", kEmpty);
    if (every.is_string()) {
      likes = every.get<std::string>();
      if (!likes.empty()) {
        // stoull would accept blanks and signs and throw on overflow. At most 10 digits, so no
        // more than 9,999,999,999, always fit in 64 bits; the real limit is tested after the
        // conversion.
        if (likes.size() > 10 || !std::ranges::all_of(likes, [](unsigned char c) { return c >= '0' && c <= '9'; })) {
          return RowError{texts::kErrRowLikes};
        }
        const std::uint64_t value = std::stoull(likes);
        if (value < 1 || value > kMaxLikesEvery) return RowError{texts::kErrRowLikes};
        likes = std::to_string(value);  // "007" is 7
      }
    } else if (const auto value = integer_of(every); value && *value >= 1 && *value <= static_cast<std::int64_t>(kMaxLikesEvery)) {
      // A JSON number is accepted as well and stored in the same form: 50 becomes "50".
      likes = std::to_string(*value);
    } else {
      return RowError{texts::kErrRowLikes};
    }
  }
  out["likesEvery"] = likes;
  if (auto error = common_members(row, out)) return error;
  return webhook_member(row, type.get<std::string>(), out);
}

// The returned pointer refers into game.effects and lasts only as long as that list is left
// unchanged.
const json* effect_by_id(const GameInfo& game, const std::string& id) {
  for (const json& effect : game.effects) {
    if (member_or(effect, "id", json()) == id) return &effect;
  }
  return nullptr;
}

// A missing, malformed or empty event list means that the option is offered for every event.
bool choice_allowed(const json& option, const std::string& event) {
  const json* events = member(option, "allowedEvents");
  if (!events || !events->is_array() || events->empty()) return true;
  return std::ranges::find(*events, json(event)) != events->end();
}

// Settings checked against the effect; members missing from `settings` come
// from `fallback` (the defaults), or are required when there is none.
Checked settings_of(const json& effect, const json& settings, const json* fallback) {
  const auto refuse = [](std::string_view text) { return Checked(std::unexpected(RowError{text, {}})); };
  if (!settings.is_object()) return refuse(texts::kErrRowSettings);
  // Also stands in where an array is expected. A missing allowedEvents then fails its is_array
  // test, and looping over missing parameters runs zero times.
  const json no_object = json::object();
  const json& fallback_trigger = fallback ? member_or(*fallback, "trigger", no_object) : no_object;
  // Merges member by member: settings that hold only "enabled" take everything else from the
  // fallback. The result is null when neither side has the member, so each check below starts with
  // a null test.
  const auto pick = [&](const json& object, const json& defaults, std::string_view key) -> const json* {
    if (const json* found = member(object, key)) return found;
    return member(defaults, key);
  };

  const json* enabled = pick(settings, fallback ? *fallback : no_object, "enabled");
  if (!enabled || !enabled->is_boolean()) return refuse(texts::kErrRowSettings);
  const json& trigger_in = member_or(settings, "trigger", fallback_trigger);
  if (!trigger_in.is_object()) return refuse(texts::kErrRowSettings);

  // The event must be one the effect allows, and it is fixed before the parameters because it
  // decides which choice options are offered.
  const json* event = pick(trigger_in, fallback_trigger, "eventType");
  const json& allowed = member_or(effect, "allowedEvents", no_object);
  if (!event || !event->is_string() || !allowed.is_array() || std::ranges::find(allowed, *event) == allowed.end()) {
    return refuse(texts::kErrRowEvent);
  }
  const std::string event_type = event->get<std::string>();
  const json* gift_match = pick(trigger_in, fallback_trigger, "giftMatch");
  const json* gift_names = pick(trigger_in, fallback_trigger, "giftNames");
  const json* likes = pick(trigger_in, fallback_trigger, "likesEvery");
  const json* scope = pick(trigger_in, fallback_trigger, "likeScope");
  const json* once = pick(trigger_in, fallback_trigger, "oncePerUser");
  const json* chat = pick(trigger_in, fallback_trigger, "chatContains");
  const json* cooldown = pick(trigger_in, fallback_trigger, "perUserCooldownSeconds");
  if (!gift_match || !(*gift_match == "names" || *gift_match == "any" || *gift_match == "unmatched") ||
      !scope || !(*scope == "global" || *scope == "perUser") || !once || !once->is_boolean()) {
    return refuse(texts::kErrRowSettings);
  }
  // The list of names is taken whole from one side; names from the settings and the fallback are
  // not mixed.
  if (!gift_names || !gift_names->is_array() || gift_names->size() > kMaxGiftNames ||
      !std::ranges::all_of(*gift_names, [](const json& name) { return plain_text(name, kMaxTextLength); })) {
    return refuse(texts::kErrRowGiftNames);
  }
  // Checked for every event, so a trigger for gifts must carry a valid likes count as well.
  const auto likes_value = likes ? integer_of(*likes) : std::nullopt;
  if (!likes_value || *likes_value < 1 || *likes_value > kMaxNativeLikes) return refuse(texts::kErrRowNativeLikes);
  if (!chat || !plain_text(*chat, kMaxTextLength)) return refuse(texts::kErrRowMatch);
  const auto cooldown_value = cooldown ? finite_number(*cooldown) : std::nullopt;
  if (!cooldown_value || *cooldown_value < 0 || *cooldown_value > kMaxCooldown) return refuse(texts::kErrRowCooldown);

  // Rebuilt from the members checked above, which drops any unknown ones. likesEvery is stored as
  // an integer, so 10.0 becomes 10.
  json trigger{{"eventType", event_type}, {"giftMatch", *gift_match}, {"giftNames", *gift_names},
               {"likesEvery", *likes_value}, {"likeScope", *scope}, {"oncePerUser", *once},
               {"chatContains", *chat}, {"perUserCooldownSeconds", *cooldown}};

  // Parameters: one value per parameter of the effect, in its order.
  std::map<std::string, const json*> given;
  const json& values = member_or(settings, "parameters", fallback ? member_or(*fallback, "parameters", no_object) : no_object);
  if (!values.is_array()) return refuse(texts::kErrRowSettings);
  // emplace fails on an id already present, so two values for one parameter refuse the settings.
  // The map holds pointers into `values`, which is not modified while they are used.
  for (const json& value : values) {
    const json* id = member(value, "id");
    if (!id || !id->is_string() || !given.emplace(id->get<std::string>(), &value).second) return refuse(texts::kErrRowSettings);
  }
  // Fills gaps one parameter at a time, for settings whose list lacks some of the effect's
  // parameters.
  std::map<std::string, const json*> defaults;
  if (fallback) {
    for (const json& value : member_or(*fallback, "parameters", no_object)) {
      if (const json* id = member(value, "id"); id && id->is_string()) defaults.emplace(id->get<std::string>(), &value);
    }
  }
  json parameters = json::array();
  // Counts the given values that matched a parameter. With 3 given and only 2 known to the effect
  // it ends at 2, and the comparison after the loop refuses the settings.
  std::size_t used = 0;
  for (const json& parameter : member_or(effect, "parameters", no_object)) {
    const std::string id = parameter["id"].get<std::string>();
    const json* value = nullptr;
    if (auto found = given.find(id); found != given.end()) {
      value = found->second;
      ++used;
    } else if (auto fallback_value = defaults.find(id); fallback_value != defaults.end()) {
      value = fallback_value->second;
    }
    const std::string label = member_or(parameter, "label", json("")).get<std::string>();
    const auto bad = [&] { return Checked(std::unexpected(RowError{texts::kErrRowParameter, label})); };
    if (!value) return bad();
    if (parameter["type"] == "integer") {
      const json* number = member(*value, "intValue");
      const auto v = number ? integer_of(*number) : std::nullopt;
      // Both bounds belong to the range.
      if (!v || *v < parameter["minimum"].get<std::int64_t>() || *v > parameter["maximum"].get<std::int64_t>()) return bad();
      parameters.push_back(json{{"id", id}, {"intValue", *v}});
    } else {
      const json* text = member(*value, "stringValue");
      if (!text || !text->is_string()) return bad();
      // An empty value stands for "no option offered for this event".
      bool offered = false;
      bool any_offered = false;
      for (const json& option : parameter["options"]) {
        if (!choice_allowed(option, event_type)) continue;
        any_offered = true;
        if (option["value"] == *text) offered = true;
      }
      // So an empty value passes where the event has no option at all, but not where the user
      // could have picked one.
      if (!offered && !(text->get_ref<const std::string&>().empty() && !any_offered)) return bad();
      parameters.push_back(json{{"id", id}, {"stringValue", *text}});
    }
  }
  if (used != given.size()) return refuse(texts::kErrRowSettings);  // a value for a parameter the game does not have
  return json{{"enabled", *enabled}, {"trigger", std::move(trigger)}, {"parameters", std::move(parameters)}};
}

// Copies the trigger into the members custom rows use, so both kinds can be read alike. The
// settings stay the source: a native row's own type, match and likesEvery are not read from the
// input. Only the first gift name is mirrored, so "Rose" and "Star" give "Rose".
void mirror_trigger(json& row) {
  const json& trigger = row["game"]["settings"]["trigger"];
  row["type"] = trigger["eventType"];
  row["match"] = trigger["giftNames"].empty() ? json("") : trigger["giftNames"][0];
  row["likesEvery"] = trigger["eventType"] == "NewLikes" ? json(std::to_string(trigger["likesEvery"].get<std::int64_t>())) : json("");
}

// The prefix alone is too short: at least one and at most 64 characters must follow it.
bool valid_rule_id(const json& value) {
  if (!value.is_string()) return false;
  const std::string& id = value.get_ref<const std::string&>();
  return id.size() > 5 && id.size() <= 5 + 64 && id.starts_with("rule-") &&
         std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

// Name, description, parameters and defaults come from the game, not from the incoming row, so a
// stale copy in the row has no effect. The row contributes its settings, the common members and a
// rule id.
std::optional<RowError> native_row_of(const json& row, const GameInfo& game, json& out) {
  const json* id = member(row, "nativeId");
  if (!id || !id->is_string()) return RowError{texts::kErrRowNativeUnknown};
  const json* effect = effect_by_id(game, id->get<std::string>());
  if (!effect) return RowError{texts::kErrRowNativeUnknown};
  const json* game_member = member(row, "game");
  const json* settings = game_member ? member(*game_member, "settings") : nullptr;
  // Without settings of its own, the row takes the game's defaults.
  static const json kNoSettings = json::object();
  auto checked = settings_of(*effect, settings ? *settings : kNoSettings, &(*effect)["defaults"]);
  if (!checked) return checked.error();
  // Must precede common_members, because native_row writes blank values for key, hold, sound and
  // volume that the row's own then replace.
  json built = native_row(*effect, *checked);
  if (auto error = common_members(row, built)) return error;
  if (const json* rule = member(row, "nativeRuleId"); rule && !rule->is_null()) {
    if (!valid_rule_id(*rule)) return RowError{texts::kErrRowRuleId};
    built["nativeRuleId"] = *rule;
  }
  // Assigned last, so a refused row leaves `out` as it was.
  out = std::move(built);
  return std::nullopt;
}

// A null nativeId counts as none, which makes the row a custom one.
bool is_native(const json& row) {
  const json* id = member(row, "nativeId");
  return id && !id->is_null();
}

}  // namespace

// A random version 4 UUID. OpenSSL's generator is used first, with random_device as the fallback,
// so the function returns an identity even when RAND_bytes fails.
std::string new_uuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  // The high half of this byte is the version and the top two bits of byte 8 are the variant: 0xAB
  // becomes 0x4B here, and 0xFF becomes 0xBF on the next line.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 36 characters plus the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a letter stored in two
// bytes counts once. The text is not validated.
std::size_t utf8_length(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(text, [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

// A check of the written form only: nothing is looked up or contacted, and local hosts pass.
// webhook_url_local answers that other question.
bool webhook_url_ok(std::string_view url) {
  if (url.empty() || utf8_length(url) > kMaxWebhookUrl) return false;
  for (unsigned char c : url) {
    if (c <= 32 || c == 127 || c == '{' || c == '}' || c == '\\' || c == '#') return false;
  }
  std::string lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::size_t start = 0;
  if (lower.starts_with("http://")) {
    start = 7;
  } else if (lower.starts_with("https://")) {
    start = 8;
  } else {
    return false;
  }
  const std::string_view rest = url.substr(start);
  // Host and port end at the first slash or question mark. An "@" in this part would bring in user
  // information and is refused.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    // "[::]" has its closing bracket at index 3, the shortest form let through. In "[::1]:8080"
    // the bracket is at 4, the host is "[::1]" and the port "8080".
    if (close == std::string_view::npos || close < 3) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon. An IPv6 address without brackets therefore fails, either on an
    // empty host or because its port is not made of digits.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || host == "." || host.starts_with("..")) return false;
  if (!port.empty()) {
    // Length and digits are tested before stoul, which would throw on other text; 70000 passes
    // both tests and is then refused as above 65535.
    if (port.size() > 5 || !std::ranges::all_of(port, [](unsigned char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535) {
      return false;
    }
  }
  return true;
}

// Decides from the text of the host alone, without looking up any name. The host is reduced to a
// bare lower-case name, then judged as a name, an IPv6 address or an IPv4 address. An address
// without "://" or without a host gives false.
bool webhook_url_local(std::string_view url) {
  // The host of the address, as webhook_url_ok reads it.
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view rest = url.substr(scheme_end + 3);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // Cuts user information at the last "@", so the host is what follows it.
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  std::string name;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    name = std::string(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    name = std::string(host.substr(0, host.find(':')));
  }
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  in6_addr v6{};
  if (name.find(':') == std::string::npos) {
    // Names that only mean something on this computer or its network: a
    // single label (resolved through the local search domains) and the
    // reserved local suffixes.
    if (name.find('.') == std::string::npos) return true;
    // The leading dot makes the suffix match a whole label: "tv.lan" is local, "tv.mylan" is not.
    for (std::string_view suffix : {".localhost", ".local", ".lan", ".home", ".internal", ".home.arpa", ".localdomain"}) {
      if (name.ends_with(suffix)) return true;
    }
  } else {
    // "fe80::1%eth0" is cut to "fe80::1", since inet_pton does not take a zone.
    const std::string bare = name.substr(0, name.find('%'));  // a zone identifier
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return false;
    const unsigned char* b = v6.s6_addr;
    // True for "::" and "::1", the addresses whose first 15 bytes are zero and whose last is 0 or
    // 1.
    const bool unspecified_or_loopback =
        std::all_of(b, b + 15, [](unsigned char x) { return x == 0; }) && (b[15] == 0 || b[15] == 1);
    if (unspecified_or_loopback) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;                // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link local fe80::/10
    const bool mapped = std::all_of(b, b + 10, [](unsigned char x) { return x == 0; }) && b[10] == 0xFF && b[11] == 0xFF;
    if (!mapped) return false;
    name = std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." + std::to_string(b[15]);
  }
  // Every form an address may take in a URL ("127.1", "0x7f.0.0.1"…).
  in_addr v4{};
  // An ordinary dotted name such as "example.com" fails here and is reported as not local.
  if (inet_aton(name.c_str(), &v4) == 0) return false;
  // Host byte order puts the network part in the high bits, which the shifts below rely on.
  const std::uint32_t a = ntohl(v4.s_addr);
  const auto in = [a](std::uint32_t net, int bits) { return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
         in(0xA9FE0000, 16) || in(0x64400000, 10) || a == 0xFFFFFFFF;
}

// Returns the trimmed name. `keep` is a name allowed even when it is in `taken`, so a profile can
// be saved under the name it already has. Names are compared exactly, with regard to case.
std::expected<std::string, std::string> check_profile_name(const json& value, const std::vector<std::string>& taken,
                                                            std::string_view keep) {
  if (!value.is_string()) return std::unexpected(std::string(texts::kErrNameEmpty));
  std::string name = value.get<std::string>();
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::unexpected(std::string(texts::kErrNameEmpty));
  name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
  // Runs after trimming, so a line break at the end is forgiven while one inside the name is
  // refused.
  if (has_control(name)) return std::unexpected(std::string(texts::kErrNameCharacters));
  if (utf8_length(name) > kMaxNameLength) return std::unexpected(std::string(texts::kErrNameTooLong));
  if (name != keep && std::ranges::find(taken, name) != taken.end()) {
    return std::unexpected(texts::fill(texts::kErrNameTaken, {name}));
  }
  return name;
}

namespace {

// Checks every row; with `aside`, a row that fails is set aside there and the
// others go on, else the first failure refuses the whole list.
std::expected<json, std::string> check_rows(const json& rows, const InteractionProfile& profile,
                                            std::vector<SetAsideRow>* aside) {
  if (!rows.is_array()) {
    if (aside) return json::array();
    return std::unexpected(std::string(texts::kErrRowsShape));
  }
  const bool game = profile.game.has_value();
  const std::size_t limit = game ? kMaxGameRows : kMaxRows;
  // A strict check refuses a list that is too long at once. In lenient mode the loop sets aside
  // each row past the limit.
  if (rows.size() > limit && !aside) return std::unexpected(texts::fill(texts::kErrTooManyRows, {std::to_string(limit)}));

  // `position` is the index in the input, used to fetch the original row if this one is dropped
  // for its size. `own_native` marks a row that stands for the effect itself, not for a rule; such
  // rows are not dropped.
  struct Kept {
    json row;
    std::size_t position;
    std::size_t bytes;
    bool own_native;
  };
  std::vector<Kept> kept;
  std::size_t custom = 0;
  std::size_t rules = 0;
  std::set<std::string> own_natives;
  std::set<std::string> rule_ids;
  std::set<std::string> overlay_ids;
  // Dereferences `aside`, so it may be called in lenient mode only. It stores the original row,
  // not the partly checked one, so the user's input is kept.
  const auto set_aside = [&](std::size_t i, std::string reason) {
    aside->push_back({i, std::move(reason), stored_row(rows[i])});
  };
  // What a row weighs as the studio receives it, without writing it out
  // whole: a native row's definition is the same for every row of its effect.
  std::map<std::string, std::size_t> definition_bytes;
  // Estimates the length of the row's JSON text: 2 for the braces and, per member, the key plus 4
  // for its quotes, colon and comma. {"hold":0} gives 2 + 8 + 1 = 11 against a real 10; the one
  // too many covers the comma between rows.
  const auto weight = [&](const json& row) {
    std::size_t bytes = 2;
    for (auto it = row.begin(); it != row.end(); ++it) {
      bytes += it.key().size() + 4;
      if (it.key() != "game") {
        bytes += dump_json(it.value()).size();
        continue;
      }
      const std::string id = row["nativeId"].get<std::string>();
      auto known = definition_bytes.find(id);
      // Measured once per effect, which holds because native rows take their definition from the
      // same game. The 12 added below is the settings member's name with quotes, colon and comma.
      if (known == definition_bytes.end()) {
        json definition = it.value();
        definition.erase("settings");
        known = definition_bytes.emplace(id, dump_json(definition).size()).first;
      }
      bytes += known->second + dump_json(it.value()["settings"]).size() + 12;
    }
    return bytes;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    if (i >= limit) {
      set_aside(i, texts::fill(texts::kErrTooManyRows, {std::to_string(limit)}));
      continue;
    }
    // Faults of one row go through `error` and gain their position; limits of the whole list are
    // written straight into `refusal` without one.
    std::optional<std::string> refusal;
    json checked = json::object();
    if (!row.is_object()) {
      refusal = position_error(i, RowError{texts::kErrRowShape, {}});
    } else if (is_native(row)) {
      std::optional<RowError> error;
      if (!game) {
        error = RowError{texts::kErrRowNativeElsewhere, {}};
      } else {
        error = native_row_of(row, *profile.game, checked);
      }
      if (!error) {
        // A rule must have an id of its own but may share its effect with other rows. A native row
        // without a rule id is the effect's own, and there can be only one per effect.
        if (const json* rule = member(checked, "nativeRuleId")) {
          if (rule_ids.contains(rule->get<std::string>())) {
            error = RowError{texts::kErrRowRuleId, {}};
          } else if (rules + 1 > kMaxGameRules) {
            refusal = texts::fill(texts::kErrTooManyRules, {std::to_string(kMaxGameRules)});
          }
        } else if (own_natives.contains(checked["nativeId"].get<std::string>())) {
          error = RowError{texts::kErrRowNativeDuplicate, {}};
        }
      }
      if (error) refusal = position_error(i, *error);
    } else if (auto error = custom_row(row, checked)) {
      refusal = position_error(i, *error);
    } else if (game && custom + 1 > kMaxGameCustomRows) {
      refusal = texts::fill(texts::kErrTooManyCustomRows, {std::to_string(kMaxGameCustomRows)});
    }
    // Counters and identity sets change only below this point. A row that is set aside uses up no
    // limit and claims no id, so a later sound row with the same id is still accepted.
    if (refusal) {
      if (!aside) return std::unexpected(std::move(*refusal));
      set_aside(i, std::move(*refusal));
      continue;
    }
    bool own = false;
    if (!is_native(row)) {
      ++custom;
    } else if (const json* rule = member(checked, "nativeRuleId")) {
      ++rules;
      rule_ids.insert(rule->get<std::string>());
    } else {
      own = true;
      own_natives.insert(checked["nativeId"].get<std::string>());
    }
    // Each row keeps its own overlay block: a copied identity gets a new one.
    if (json* overlay = checked.contains("overlay") ? &checked["overlay"] : nullptr) {
      while (!overlay_ids.insert((*overlay)["id"].get<std::string>()).second) (*overlay)["id"] = new_uuid();
    }
    // Weighed after the overlay identity is final and before the next line moves the row away.
    const std::size_t bytes = weight(checked);
    kept.push_back({std::move(checked), i, bytes, own});
  }

  // Each collected id is distinct and belongs to the game, so equal counts mean that every effect
  // has its own row.
  if (game && own_natives.size() != profile.game->effects.size()) {
    if (!aside) return std::unexpected(std::string(texts::kErrNativeMissing));
    // Read back: the game's own interactions that were set aside or lost
    // come back with their defaults, before the first custom row.
    const auto first_custom = std::ranges::find_if(kept, [](const Kept& k) { return !is_native(k.row); });
    // Gathered apart and inserted in one go, since inserting into `kept` inside the loop would
    // invalidate first_custom. Their position is rows.size(), outside the input, which is harmless
    // because own native rows are not looked up again.
    std::vector<Kept> missing;
    for (const json& effect : profile.game->effects) {
      if (own_natives.contains(effect["id"].get<std::string>())) continue;
      json row = native_row(effect, effect["defaults"]);
      const std::size_t bytes = weight(row);
      missing.push_back({std::move(row), rows.size(), bytes, true});
    }
    kept.insert(first_custom, std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
  }

  // The weight of the whole list, as the studio receives it.
  std::size_t total = 2;
  for (const Kept& k : kept) total += k.bytes;
  const std::string too_large = texts::fill(texts::kErrProfileTooLarge, {std::to_string(kMaxRowsBytes >> 20)});
  // Past this line the list either fits or the check is lenient, so the trimming below can use
  // `aside` without a test.
  if (total > kMaxRowsBytes && !aside) return std::unexpected(too_large);
  json out = json::array();
  if (total <= kMaxRowsBytes) {
    for (Kept& k : kept) out.push_back(std::move(k.row));
    return out;
  }
  // Read back past the bound: the game's own interactions stay, the other
  // rows in their order while they fit.
  std::size_t budget = 2;
  // Space for the game's own rows is reserved before any other row is admitted, so they cannot be
  // crowded out. With a bound of 100 and 62 reserved, rows of 30, 20 and 5 go: 92 fits, 112 does
  // not and is set aside, 97 fits.
  for (const Kept& k : kept) budget += k.own_native ? k.bytes : 0;
  for (Kept& k : kept) {
    if (!k.own_native) {
      if (budget + k.bytes > kMaxRowsBytes) {
        aside->push_back({k.position, too_large, stored_row(rows[k.position])});
        continue;
      }
      budget += k.bytes;
    }
    out.push_back(std::move(k.row));
  }
  return out;
}

}  // namespace

// The strict form: returns the rows in their stored shape, or the text of the first refusal.
// Nothing is returned in part.
std::expected<json, std::string> normalise_rows(const json& rows, const InteractionProfile& profile) {
  return check_rows(rows, profile, nullptr);
}

// The lenient form, for rows read back: what cannot be kept ends up in `aside` with its reason,
// and the rest is returned.
json normalise_stored_rows(const json& rows, const InteractionProfile& profile, std::vector<SetAsideRow>& aside) {
  auto checked = check_rows(rows, profile, &aside);
  // Rows dropped for their size were appended after those refused one by one, so the list is put
  // back in input order.
  std::ranges::sort(aside, {}, &SetAsideRow::position);
  return checked ? std::move(*checked) : json::array();
}

// Missing members are taken from the effect's own defaults. The caller learns only that the
// settings were refused, not why.
std::optional<json> check_native_settings(const json& effect, const json& settings) {
  auto checked = settings_of(effect, settings, member(effect, "defaults"));
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

// Does not check anything: the effect must have the shape given by check_game_effects and the
// settings must have passed settings_of. The user's members start blank, with no key, no sound and
// volume 1.
json native_row(const json& effect, const json& settings) {
  json row{{"key", ""},
           {"hold", 0},
           {"sound", ""},
           {"volume", 1},
           {"nativeId", effect["id"]},
           {"game",
            {{"name", effect["name"]},
             {"description", effect["description"]},
             {"allowedEvents", effect["allowedEvents"]},
             {"parameters", effect["parameters"]},
             {"settings", settings},
             {"defaults", effect["defaults"]}}}};
  // Reads the settings just placed in the row, so it has to come last.
  mirror_trigger(row);
  return row;
}

// Rebuilds each effect from the members it knows and refuses the whole list on the first fault.
// Optional members are filled in, so the code that reads effects later can index them directly.
std::expected<json, std::string> check_game_effects(const json& effects) {
  const auto refuse = [](std::string text) { return std::expected<json, std::string>(std::unexpected(std::move(text))); };
  if (!effects.is_array() || effects.empty() || effects.size() > kMaxEffects) return refuse(std::string(texts::kGameNoEffects));
  json out = json::array();
  std::set<std::string> ids;
  for (const json& effect : effects) {
    const json* id = member(effect, "id");
    const json* name = member(effect, "name");
    const json* description = member(effect, "description");
    const json* events = member(effect, "allowedEvents");
    const json* parameters = member(effect, "parameters");
    const json* defaults = member(effect, "defaults");
    // The id is settled first because the later refusals name the effect by it.
    if (!id || !plain_text(*id, kMaxIdLength) || id->get_ref<const std::string&>().empty()) return refuse(std::string(texts::kGameEffectNoId));
    if (!ids.insert(id->get<std::string>()).second) return refuse(std::string(texts::kGameEffectSameId));
    const std::string which = id->get<std::string>();
    if (!name || !plain_text(*name, kMaxWebhookName)) return refuse(texts::fill(texts::kGameEffectNoName, {which}));
    if (description && !(description->is_string() && utf8_length(description->get_ref<const std::string&>()) <= 2'000)) {
      return refuse(texts::fill(texts::kGameEffectDescription, {which}));
    }
    // The set drops repeated events, so a smaller size reveals a duplicate. It is built only once
    // the value is known to be an array of accepted events.
    if (!events || !events->is_array() || events->empty() ||
        !std::ranges::all_of(*events, [](const json& e) { return one_of(kNativeEvents, e); }) ||
        std::set<json>(events->begin(), events->end()).size() != events->size()) {
      return refuse(texts::fill(texts::kGameEffectEvents, {which}));
    }
    json checked_parameters = json::array();
    std::set<std::string> parameter_ids;
    if (parameters && (!parameters->is_array() || parameters->size() > kMaxParameters)) {
      return refuse(texts::fill(texts::kGameEffectParameters, {which}));
    }
    // The conditional makes a temporary copy that lives as long as the loop. The pointers taken
    // from it below must not be kept beyond that.
    for (const json& parameter : parameters ? *parameters : json::array()) {
      const json* pid = member(parameter, "id");
      const json* type = member(parameter, "type");
      const json* label = member(parameter, "label");
      const auto bad = [&] { return refuse(texts::fill(texts::kGameEffectParameter, {which})); };
      if (!pid || !plain_text(*pid, kMaxIdLength) || pid->get_ref<const std::string&>().empty() ||
          !parameter_ids.insert(pid->get<std::string>()).second || !label || !plain_text(*label, kMaxWebhookName) || !type) {
        return bad();
      }
      if (*type == "integer") {
        const json* low = member(parameter, "minimum");
        const json* high = member(parameter, "maximum");
        const auto minimum = low ? integer_of(*low) : std::nullopt;
        const auto maximum = high ? integer_of(*high) : std::nullopt;
        if (!minimum || !maximum) return bad();
        const std::int64_t lowest = minimum.value_or(0);
        const std::int64_t highest = maximum.value_or(0);
        if (lowest > highest) return bad();
        // Both kinds of parameter carry the same members: an integer gets an empty options list, a
        // choice gets 0 for its bounds.
        checked_parameters.push_back(json{{"id", *pid}, {"type", "integer"}, {"label", *label},
                                          {"minimum", lowest}, {"maximum", highest}, {"options", json::array()}});
      } else if (*type == "choice") {
        const json* options = member(parameter, "options");
        if (!options || !options->is_array() || options->empty() || options->size() > kMaxOptions) return bad();
        json checked_options = json::array();
        std::set<std::string> values;
        for (const json& option : *options) {
          const json* value = member(option, "value");
          const json* option_label = member(option, "label");
          const json* allowed = member(option, "allowedEvents");
          // Values must be unique within the parameter, because settings refer to an option by its
          // value.
          if (!value || !plain_text(*value, kMaxIdLength) || !values.insert(value->get<std::string>()).second ||
              !option_label || !plain_text(*option_label, kMaxWebhookName)) {
            return bad();
          }
          // A missing or null list becomes an empty one, which later reads as offered for every
          // event.
          json allowed_events = json::array();
          if (allowed && !allowed->is_null()) {
            if (!allowed->is_array() || !std::ranges::all_of(*allowed, [](const json& e) { return one_of(kNativeEvents, e); })) {
              return bad();
            }
            allowed_events = *allowed;
          }
          checked_options.push_back(json{{"value", *value}, {"label", *option_label}, {"allowedEvents", allowed_events}});
        }
        checked_parameters.push_back(json{{"id", *pid}, {"type", "choice"}, {"label", *label},
                                          {"minimum", 0}, {"maximum", 0}, {"options", std::move(checked_options)}});
      } else {
        return bad();
      }
    }
    json checked{{"id", *id},
                 {"name", *name},
                 {"description", description ? *description : json("")},
                 {"allowedEvents", *events},
                 {"parameters", std::move(checked_parameters)}};
    if (!defaults) return refuse(texts::fill(texts::kGameEffectNoDefaults, {which}));
    // Runs against the rebuilt effect and without a fallback, so the file must supply every
    // setting and one valid value per parameter. Later code relies on this when it falls back to
    // the defaults without checking them again.
    auto checked_defaults = settings_of(checked, *defaults, nullptr);
    if (!checked_defaults) return refuse(texts::fill(texts::kGameEffectDefaults, {which}));
    checked["defaults"] = std::move(*checked_defaults);
    out.push_back(std::move(checked));
  }
  return out;
}

}  // namespace vey
