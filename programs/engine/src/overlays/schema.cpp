/*
 * Turns a loosely filled settings object into a complete one for a given overlay. Most settings
 * are rows of Field tables: normalise_fields walks a table and apply_field stores the default
 * first, then replaces it when the input holds an acceptable value. Titles, id lists and settings
 * that may arrive as text are handled by hand around those tables. Bad values fall back quietly,
 * except in normalise_cards, which returns an error when the streamer name is not valid. The
 * tables and choice lists are function-local statics built on first use and not changed
 * afterwards, so the normalisers can be called in any order.
 */
#include "overlays/schema.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <set>

namespace vey::overlays {

namespace {

// How apply_field judges a value. A rule either yields a usable value or leaves the default in
// place; none of them reports an error.
enum class Rule {
  Integer,      // finite number, nearest integer (halves up), clamped
  Decimal,      // finite number, clamped, fractions kept
  Colour,       // "#" and six hex digits, case kept
  Choice,       // one of the listed values
  Boolean,      // booleans only
};

// One row of a settings table. low and high matter to the two number rules only. choices must be
// set for Rule::Choice, because apply_field dereferences it without a check, and it must point to
// a list that outlives the static table.
struct Field {
  const char* key;
  Rule rule;
  json fallback;
  double low = 0;
  double high = 0;
  const std::vector<std::string>* choices = nullptr;
};

// Accepts the seven-character form only, so "#ffffff" passes while "#fff" and "ffffff" do not. A
// value that is not a text is simply no colour.
bool is_colour(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    // The cast matters: isxdigit is undefined for negative values, which a plain char can give for
    // bytes from 0x80 up.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Changes ASCII letters only and ignores the locale; the bytes of longer UTF-8 characters pass
// through untouched.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Math.round of the pages: halves go up, also for negative numbers.
double round_half_up(double value) { return std::floor(value + 0.5); }

// Stores whole values as JSON integers, so 3.0 is written as 3 while 0.85 stays a fraction. With
// `integer` set the cast would simply cut off a fraction, so callers round beforehand.
json number_json(double value, bool integer) {
  if (integer) return static_cast<std::int64_t>(value);
  // The 1e15 bound keeps the cast well inside the 64-bit range, where a double still holds whole
  // numbers exactly.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return static_cast<std::int64_t>(value);
  return value;
}

// Strict about the type: the text "26" and the value true give nothing here. Callers that also
// accept numbers written as text try number_from_text themselves.
std::optional<double> finite_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// JavaScript's Number() of a text, for the pages that also read numbers from
// a link's query: surrounding white space ignored, the empty text is 0.
std::optional<double> number_from_text(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Callers clamp afterwards, so an empty text ends up as the value nearest to 0 in the allowed
  // range, not as the setting's default.
  if (text.empty()) return 0.0;
  for (char c : text) {
    // Only plain decimal notation: no hex, no "inf"/"nan" words.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return std::nullopt;
    }
  }
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double number = std::strtod(copy.c_str(), &end);
  // The whole text must have been consumed. "1-2" passes the character check but strtod stops
  // after the 1, and "-" converts nothing, so both are refused. "1e999" overflows to infinity and
  // is refused as well.
  if (end != copy.c_str() + copy.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

// Writes one setting into `out`. A null `value` means the input lacks the key.
void apply_field(const Field& field, const json* value, json& out) {
  // Storing the default first lets each refusal below just return; the key is then present
  // whatever the input held.
  out[field.key] = field.fallback;
  if (!value) return;
  switch (field.rule) {
    case Rule::Integer:
    case Rule::Decimal: {
      const auto number = finite_number(*value);
      if (!number) return;
      // For a range of 12 to 64, 26.5 becomes 27, 900 becomes 64 and -3 becomes 12. The Integer
      // rows have whole bounds, so clamping after rounding cannot bring a fraction back.
      double n = field.rule == Rule::Integer ? round_half_up(*number) : *number;
      n = std::clamp(n, field.low, field.high);
      out[field.key] = number_json(n, field.rule == Rule::Integer);
      return;
    }
    case Rule::Colour:
      if (is_colour(*value)) out[field.key] = *value;
      return;
    case Rule::Choice:
      if (value->is_string()) {
        // The comparison is exact, including case. A text that matches no entry leaves the default
        // standing.
        for (const auto& choice : *field.choices) {
          if (choice == value->get_ref<const std::string&>()) out[field.key] = choice;
        }
      }
      return;
    case Rule::Boolean:
      if (value->is_boolean()) out[field.key] = *value;
      return;
  }
}

// Builds the result from the table, not from the input, so input keys without a row are dropped.
// Callers add the settings that do not fit a row afterwards.
json normalise_fields(const std::vector<Field>& fields, const json& input) {
  json out = json::object();
  for (const auto& field : fields) apply_field(field, member(input, field.key), out);
  return out;
}

// Call this only to initialise a static, as the functions here do: each call allocates a new list
// that is not freed. The lasting address is what lets Field rows keep a plain pointer to the list.
const std::vector<std::string>& list(std::initializer_list<const char*> values) {
  // Leaked on purpose: the lists live as long as the program.
  auto* owned = new std::vector<std::string>(values.begin(), values.end());
  return *owned;
}

// Removes U+0000-U+001F and U+007F (bytes below 0x80 are never part of a
// longer UTF-8 sequence, so byte filtering is exact).
std::string without_controls(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Controls are dropped without a space in their place, so "a", a line feed and "b" become
    // "ab".
    if (byte < 0x20 || byte == 0x7f) continue;
    out.push_back(c);
  }
  return out;
}

// Filtering can only shorten the text, so a different size means that at least one control was
// found.
bool has_controls(std::string_view text) { return without_controls(text).size() != text.size(); }

std::string trim_js(std::string_view text) {
  // String.prototype.trim over ASCII white space and NBSP, enough for titles.
  auto space_at_front = [&]() -> std::size_t {
    // The lambda returns how many bytes to strip, and 0 ends the loop below. It captures `text` by
    // reference and so sees the shortened view on each turn.
    if (text.empty()) return 0;
    const auto c = static_cast<unsigned char>(text.front());
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // NBSP is the two bytes c2 a0 in UTF-8. They must go together, since removing just one would
    // leave a broken sequence.
    if (text.size() >= 2 && c == 0xc2 && static_cast<unsigned char>(text[1]) == 0xa0) return 2;
    if (text.size() >= 3 && text.substr(0, 3) == "\xef\xbb\xbf") return 3;
    return 0;
  };
  while (std::size_t n = space_at_front()) text.remove_prefix(n);
  for (;;) {
    if (text.empty()) break;
    const auto c = static_cast<unsigned char>(text.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      text.remove_suffix(1);
    } else if (text.size() >= 2 && text.substr(text.size() - 2) == "\xc2\xa0") {
      text.remove_suffix(2);
    } else {
      break;
    }
  }
  return std::string(text);
}

// Shared by the top gift and follow alert settings. normalise_last_follow has a different list of
// its own, so a preset added here does not reach it.
const std::vector<std::string>& particle_presets() {
  static const auto& v = list({"none", "confetti", "hearts", "stars", "sparkles", "bubbles"});
  return v;
}

}  // namespace

// Font ids accepted by the settings tables. The tables keep the address of this list, and
// normalise_likes_goals copies it to add two more, so an id added here becomes valid in all of
// them.
const std::vector<std::string>& font_ids() {
  static const auto& v = list({"barlow",     "fira",        "pressstart2p", "orbitron",        "bungee",    "audiowide",
                               "fredoka",    "quicksand",   "pacifico",     "playfairdisplay", "anton",     "bebasneue",
                               "archivoblack", "patuaone",  "lilitaone",    "baloo2",          "bangers",   "righteous",
                               "russoone",   "chakrapetch", "rajdhani",     "teko",            "vt323",     "kalam",
                               "caveat",     "lobster",     "arial",        "georgia",         "mono"});
  return v;
}

// Upper case is refused rather than converted, so callers must lower-case first, as
// normalise_cards does. Accepted characters are one byte each, which makes the size limit of 64 a
// limit in characters too.
bool is_user_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) return false;
  }
  return true;
}

bool is_overlay_token(std::string_view text) {
  // 47 is the four characters of the prefix plus 43 that follow it. The size is checked first, so
  // both substr calls stay within the text.
  if (text.size() != 47 || text.substr(0, 4) != "ovl_") return false;
  for (char c : text.substr(4)) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// Counts the bytes that do not have the UTF-8 continuation form 10xxxxxx. "é" is two bytes and
// counts as 1; an emoji of four bytes also counts as 1, although cut_utf16 charges 2 for it.
std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  }
  return count;
}

// Returns the longest prefix that fits in `units` UTF-16 units without splitting a character. For
// "a😀b", a limit of 3 keeps "a😀" (1 + 2), while a limit of 2 keeps just "a", because the emoji
// would bring the total to 3.
std::string cut_utf16(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the sequence length. A stray continuation byte (0x80 to 0xbf) is taken
    // as a single byte, so the loop still moves forward on malformed text.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    const std::size_t cost = length == 4 ? 2 : 1;  // astral characters are two UTF-16 units
    if (used + cost > units) break;
    used += cost;
    // The min keeps `i` inside the text when the last sequence is cut short.
    i += std::min(length, text.size() - i);
  }
  return std::string(text.substr(0, i));
}

json normalise_leaderboard(const json& input) {
  static const auto& names = list({"username", "nickname"});
  static const auto& sides = list({"left", "right"});
  static const auto& effects = list({"none", "pulse", "sheen", "sparkle"});
  // Rows read key, rule, default, low, high, choices; rows for choices put 0, 0 in the unused
  // range. With the width row, 200 becomes 320, 440.4 becomes 440 and a missing or non-numeric
  // width gives 440.
  static const std::vector<Field> fields = {
      {"nameMode", Rule::Choice, "username", 0, 0, &names},
      {"infoSide", Rule::Choice, "left", 0, 0, &sides},
      {"font", Rule::Choice, "barlow", 0, 0, &font_ids()},
      {"fontSize", Rule::Integer, 26, 12, 64},
      {"textColor", Rule::Colour, "#ffffff"},
      {"avatarSize", Rule::Integer, 48, 24, 100},
      {"frameColor", Rule::Colour, "#171320"},
      {"frameOpacity", Rule::Decimal, 0.85, 0, 1},
      {"width", Rule::Integer, 440, 320, 1000},
      {"height", Rule::Integer, 620, 240, 1200},
      {"rowGap", Rule::Integer, 8, 0, 40},
      {"maxViewers", Rule::Integer, 30, 1, 100},
      {"autoScroll", Rule::Boolean, true},
      {"scrollInterval", Rule::Integer, 6, 1, 60},
      {"scrollSpeed", Rule::Integer, 65, 10, 300},
      {"top1Color", Rule::Colour, "#ffd166"},
      {"top2Color", Rule::Colour, "#c9d6ff"},
      {"top3Color", Rule::Colour, "#eea47f"},
      {"top1Effect", Rule::Choice, "sheen", 0, 0, &effects},
      {"top2Effect", Rule::Choice, "pulse", 0, 0, &effects},
      {"top3Effect", Rule::Choice, "sparkle", 0, 0, &effects},
  };
  return normalise_fields(fields, input);
}

json normalise_likes_goals(const json& input) {
  static const auto& modes = list({"reset", "cumulative"});
  static const auto& styles = list({"glow", "segments", "ring"});
  // Works on a copy, so "system" and "rounded" are valid for this overlay without entering the
  // shared font list. It is static because the table below stores its address.
  static const std::vector<std::string> fonts = [] {
    auto v = font_ids();
    v.push_back("system");
    v.push_back("rounded");
    return v;
  }();
  static const std::vector<Field> fields = {
      {"goal", Rule::Integer, 10000, 1, 1'000'000'000},
      {"mode", Rule::Choice, "cumulative", 0, 0, &modes},
      {"style", Rule::Choice, "glow", 0, 0, &styles},
      {"color", Rule::Colour, "#ff4fa3"},
      {"endColor", Rule::Colour, "#9d7aff"},
      {"textColor", Rule::Colour, "#ffffff"},
      {"trackColor", Rule::Colour, "#30304a"},
      {"backgroundColor", Rule::Colour, "#151522"},
      {"backgroundOpacity", Rule::Decimal, 0.9, 0, 1},
      {"width", Rule::Integer, 720, 320, 1600},
      {"height", Rule::Integer, 260, 200, 900},
      {"thickness", Rule::Integer, 24, 8, 40},
      {"radius", Rule::Integer, 28, 0, 60},
      {"font", Rule::Choice, "barlow", 0, 0, &fonts},
      {"showPercent", Rule::Boolean, true},
      {"showMilestone", Rule::Boolean, true},
      {"animate", Rule::Boolean, true},
      {"titleOffsetX", Rule::Integer, 0, -500, 500},
      {"titleOffsetY", Rule::Integer, 0, -500, 500},
      {"countOffsetX", Rule::Integer, 0, -500, 500},
      {"countOffsetY", Rule::Integer, 0, -500, 500},
      {"percentSize", Rule::Integer, 20, 8, 160},
      {"percentColor", Rule::Colour, "#ffffff"},
  };
  json out = normalise_fields(fields, input);
  out["title"] = "LIKES GOALS";
  if (const json* title = member(input, "title"); title && title->is_string()) {
    // Controls go first so that they do not use up any of the 60 units. An empty title is kept as
    // it is; the default stands only when the input has no text there.
    out["title"] = cut_utf16(without_controls(title->get_ref<const std::string&>()), 60);
  }
  return out;
}

json normalise_top_gift(const json& input) {
  static const auto& text_motions = list({"none", "float", "pulse", "glow", "bouncy"});
  static const auto& entrances = list({"none", "fade", "pop", "slide", "spin", "bounce"});
  static const auto& gift_motions = list({"none", "float", "pulse", "rock", "bouncy"});
  static const auto& avatar_motions = list({"none", "float", "pulse", "spin", "bouncy"});
  static const auto& names = list({"username", "nickname"});
  static const std::vector<Field> fields = {
      {"titleFont", Rule::Choice, "barlow", 0, 0, &font_ids()},
      {"titleFontSize", Rule::Integer, 38, 12, 96},
      {"titleColor", Rule::Colour, "#ffffff"},
      {"titleBorderColor", Rule::Colour, "#201128"},
      {"titleBorderWidth", Rule::Integer, 2, 0, 8},
      {"titleOffsetX", Rule::Integer, 0, -250, 250},
      {"titleOffsetY", Rule::Integer, -30, -150, 250},
      {"titleMotion", Rule::Choice, "none", 0, 0, &text_motions},
      {"titleDuration", Rule::Decimal, 3, 0.5, 10},
      {"giftSize", Rule::Integer, 200, 64, 420},
      {"entrance", Rule::Choice, "pop", 0, 0, &entrances},
      {"entranceDuration", Rule::Integer, 650, 150, 2000},
      {"giftMotion", Rule::Choice, "bouncy", 0, 0, &gift_motions},
      {"giftDuration", Rule::Decimal, 3, 0.5, 10},
      {"nameMode", Rule::Choice, "username", 0, 0, &names},
      {"font", Rule::Choice, "barlow", 0, 0, &font_ids()},
      {"fontSize", Rule::Integer, 34, 12, 96},
      {"textColor", Rule::Colour, "#ffffff"},
      {"textBorderColor", Rule::Colour, "#201128"},
      {"textBorderWidth", Rule::Integer, 2, 0, 8},
      {"textOffsetX", Rule::Integer, 0, -250, 250},
      {"textOffsetY", Rule::Integer, 20, -150, 250},
      {"textMotion", Rule::Choice, "none", 0, 0, &text_motions},
      {"textDuration", Rule::Decimal, 3, 0.5, 10},
      {"showAvatar", Rule::Boolean, true},
      {"avatarSize", Rule::Integer, 44, 20, 140},
      {"avatarOffsetX", Rule::Integer, -12, -250, 250},
      {"avatarOffsetY", Rule::Integer, 0, -200, 200},
      {"avatarBorderColor", Rule::Colour, "#ff5cdd"},
      {"avatarBorderWidth", Rule::Integer, 2, 0, 8},
      {"avatarMotion", Rule::Choice, "none", 0, 0, &avatar_motions},
      {"avatarDuration", Rule::Decimal, 3, 0.5, 10},
      {"particlePreset", Rule::Choice, "none", 0, 0, &particle_presets()},
      {"particleCount", Rule::Integer, 60, 10, 200},
      {"particleSize", Rule::Integer, 10, 2, 30},
      {"particleSpeed", Rule::Integer, 180, 20, 400},
      {"particleSpread", Rule::Integer, 100, 10, 100},
      {"particleOpacity", Rule::Decimal, 0.9, 0, 1},
      {"particleDuration", Rule::Decimal, 1.8, 0.3, 3},
      {"particleColor", Rule::Colour, "#ff5cdd"},
  };
  json out = normalise_fields(fields, input);
  out["titleText"] = "Top gift";
  // Taken whole or not at all: a title that is too long is not cut.
  if (const json* title = member(input, "titleText"); title && title->is_string()) {
    const auto& text = title->get_ref<const std::string&>();
    // A title of 81 code points, or one containing a line feed, leaves "Top gift" in place. An
    // empty title passes both tests and is stored.
    if (code_points(text) <= 80 && !has_controls(text)) out["titleText"] = text;
  }
  return out;
}

// The overlays that a fusion can show. normalise_fusion checks chosen ids against this list, so an
// id without a row here is dropped from the settings.
const std::vector<FusionSource>& fusion_sources() {
  static const std::vector<FusionSource> sources = {
      {"likes-leaderboard", "Top likers", 440, 620, "/overlays/likes-leaderboard/overlay"},
      {"top-gifters", "Top gifters", 440, 620, "/overlays/top-gifters/overlay"},
      {"last-follow", "Last follow", 640, 440, "/overlays/last-follow/overlay"},
      {"top-gift", "Top gift", 640, 640, "/overlays/top-gift/overlay"},
      {"cards", "Cartes viewers", 1080, 1920, "/overlay"},
      {"follow-alerts", "Alertes follows", 640, 440, "/overlays/follow-alerts/overlay"},
  };
  return sources;
}

json normalise_fusion(const json& input) {
  static const auto& transitions = list({"none", "slide-left", "slide-right", "slide-up", "slide-down", "fade", "elastic",
                                         "flip", "flip-up", "cube", "page-turn", "unroll"});
  static const std::vector<Field> fields = {
      {"width", Rule::Integer, 960, 320, 1920},
      {"height", Rule::Integer, 640, 240, 1920},
      {"interval", Rule::Integer, 10, 1, 300},
      {"transition", Rule::Choice, "slide-left", 0, 0, &transitions},
      {"transitionDuration", Rule::Integer, 700, 100, 3000},
  };
  json out = normalise_fields(fields, input);
  // This default trio stands only when the input has no array. An array that is empty, or holds
  // nothing but unknown ids, gives an empty list instead.
  out["overlays"] = json::array({"likes-leaderboard", "top-gifters", "last-follow"});
  if (const json* chosen = member(input, "overlays"); chosen && chosen->is_array()) {
    json ids = json::array();
    std::set<std::string> seen;
    for (const json& id : *chosen) {
      if (!id.is_string() || ids.size() >= 8) continue;
      const auto& text = id.get_ref<const std::string&>();
      bool known = false;
      for (const auto& source : fusion_sources()) known = known || text == source.id;
      // The order of the input is kept and the first of any duplicates wins: "cards", "x",
      // "cards", "top-gift" becomes "cards", "top-gift". An unknown id does not reach the insert,
      // so it leaves no trace in `seen`.
      if (known && seen.insert(text).second) ids.push_back(text);
    }
    out["overlays"] = std::move(ids);
  }
  return out;
}

json normalise_last_follow(const json& input) {
  static const auto& text_motions = list({"none", "float", "pulse", "glow", "wave"});
  static const auto& avatar_motions = list({"none", "float", "pulse", "tilt", "spin"});
  static const auto& presets = list({"none", "sparkles", "confetti", "bubbles", "snow", "embers"});
  // These rows have their own type and loop because their numbers may also arrive as texts, which
  // apply_field refuses.
  struct Ranged {
    const char* key;
    double fallback, low, high;
  };
  static const std::vector<Ranged> ranged = {
      {"titleSize", 36, 16, 90},        {"nameSize", 30, 14, 80},          {"avatarSize", 112, 40, 240},
      {"ringWidth", 3, 0, 12},          {"titleBorderWidth", 0, 0, 5},     {"nameBorderWidth", 0, 0, 5},
      {"titleDuration", 3, 0.5, 8},     {"nameDuration", 3, 0.5, 8},       {"avatarDuration", 4, 0.5, 12},
      {"particleCount", 40, 0, 150},    {"particleSize", 4, 1, 12},        {"particleSpeed", 25, 5, 80},
      {"particleOpacity", 0.55, 0, 1},  {"particleSpread", 100, 20, 100},  {"x", 50, 0, 100},
      {"y", 50, 0, 100},                {"scale", 1, 0.4, 2},
  };
  static const std::vector<std::pair<const char*, const char*>> colours = {
      {"titleColor", "#ff5cdd"},       {"nameColor", "#ffffff"},       {"ringColor", "#a778ff"},
      {"titleBorderColor", "#000000"}, {"nameBorderColor", "#000000"}, {"particleColor", "#a778ff"},
      {"previewBackground", "#000000"},
  };
  static const std::vector<Field> choices = {
      {"font", Rule::Choice, "barlow", 0, 0, &font_ids()},
      {"titleMotion", Rule::Choice, "none", 0, 0, &text_motions},
      {"nameMotion", Rule::Choice, "none", 0, 0, &text_motions},
      {"avatarMotion", Rule::Choice, "none", 0, 0, &avatar_motions},
      {"particlePreset", Rule::Choice, "none", 0, 0, &presets},
  };
  // Has to run before the font loop below, which reads the checked out["font"].
  json out = normalise_fields(choices, input);
  out["title"] = "Last follow";
  if (const json* title = member(input, "title"); title && title->is_string()) {
    // Trimming comes before the cut, so outer spaces do not count towards the 60 units. A title of
    // spaces alone becomes empty and leaves "Last follow" in place.
    std::string text = cut_utf16(trim_js(title->get_ref<const std::string&>()), 60);
    if (!text.empty()) out["title"] = std::move(text);
  }
  // The two fonts follow the general font when the input has none of their
  // own; one it names but that is no font takes the default, like any other
  // choice.
  for (const char* key : {"titleFont", "nameFont"}) {
    out[key] = out["font"];
    const Field field{key, Rule::Choice, "barlow", 0, 0, &font_ids()};
    // apply_field overwrites the inherited font with "barlow" before it checks the value. With
    // "teko" as the general font, a missing or null titleFont gives "teko", while an unknown one
    // gives "barlow".
    if (const json* value = member(input, key); value && !value->is_null()) apply_field(field, value, out);
  }
  for (const auto& [key, fallback] : colours) {
    out[key] = fallback;
    // Unlike the Colour rule of the tables, this stores lower case: "#FF5CDD" becomes "#ff5cdd".
    if (const json* value = member(input, key); value && is_colour(*value)) out[key] = lower(value->get<std::string>());
  }
  for (const auto& r : ranged) {
    double n = r.fallback;
    if (const json* value = member(input, r.key)) {
      std::optional<double> read = finite_number(*value);
      // The text " 50 " reads as 50 and "abc" keeps the default. An empty text reads as 0, which
      // the clamp turns into 0.4 for scale, whose default is 1.
      if (!read && value->is_string()) read = number_from_text(value->get_ref<const std::string&>());
      if (read) n = std::clamp(*read, r.low, r.high);
    }
    // particleCount is the one whole number of this table: 40.5 becomes 41, while a titleSize of
    // 40.5 stays as it is. Its bounds, 0 and 150, are whole, so rounding after the clamp cannot
    // leave the range.
    const bool integer = std::string_view(r.key) == "particleCount";
    out[r.key] = number_json(integer ? round_half_up(n) : n, integer);
  }
  return out;
}

json normalise_follow_alerts(const json& input) {
  static const auto& motions = list({"none", "fade", "pop", "slide-up", "slide-down", "slide-left", "slide-right"});
  static const std::vector<Field> fields = {
      {"font", Rule::Choice, "fredoka", 0, 0, &font_ids()},
      {"fontSize", Rule::Decimal, 34, 12, 64},
      {"textColor", Rule::Colour, "#ffffff"},
      {"borderColor", Rule::Colour, "#171024"},
      {"borderWidth", Rule::Decimal, 2, 0, 6},
      {"imageSize", Rule::Decimal, 220, 60, 260},
      {"gap", Rule::Decimal, 18, 0, 32},
      {"duration", Rule::Decimal, 5, 1, 30},
      {"enter", Rule::Choice, "pop", 0, 0, &motions},
      {"exit", Rule::Choice, "fade", 0, 0, &motions},
      {"motionDuration", Rule::Decimal, 0.5, 0.1, 2},
      {"particlePreset", Rule::Choice, "none", 0, 0, &particle_presets()},
      {"particleCount", Rule::Integer, 60, 10, 200},
      {"particleColor", Rule::Colour, "#ff70d5"},
      {"particleSize", Rule::Decimal, 12, 3, 30},
      {"particleSpeed", Rule::Decimal, 180, 40, 320},
      {"particleDuration", Rule::Decimal, 1.6, 0.3, 3},
      {"particleSpread", Rule::Decimal, 100, 10, 100},
      {"particleOpacity", Rule::Decimal, 0.9, 0, 1},
  };
  json out = normalise_fields(fields, input);
  out["before"] = "";
  out["after"] = "Merci pour ton follow !";
  for (const char* key : {"before", "after"}) {
    if (const json* text = member(input, key); text && text->is_string()) {
      // An empty text is accepted too, which is how the default thanks in "after" can be blanked.
      // Texts are cut at 120 UTF-16 units but not trimmed.
      out[key] = cut_utf16(text->get_ref<const std::string&>(), 120);
    }
  }
  json images = json::array();
  if (const json* list = member(input, "images"); list && list->is_array()) {
    std::set<std::string> seen;
    for (const json& id : *list) {
      // The limit counts accepted ids, so malformed or repeated entries do not take up one of the
      // 12 places.
      if (!id.is_string() || images.size() >= 12) continue;
      const auto& text = id.get_ref<const std::string&>();
      bool ok = text.size() == 32;
      // Lower-case hex only. An id in upper case is dropped, not converted, so one picture cannot
      // be listed under two spellings.
      for (char c : text) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      if (ok && seen.insert(text).second) images.push_back(text);
    }
  }
  out["images"] = std::move(images);
  return out;
}

// The streamer name is the one setting that can make the whole call fail, with a French message.
// Other settings fall back to their defaults when their value cannot be used.
std::expected<json, std::string> normalise_cards(const json& input) {
  struct Key {
    const char* key;
    // Number keeps fractions and Integer rounds. AutoColour is checked just like Colour; its
    // default "auto" is not a colour, so an input of "auto" fails the check and leaves that same
    // word in place.
    enum { Number, Integer, Colour, AutoColour } kind;
    json fallback;
    double low = 0, high = 0;
  };
  static const std::vector<Key> keys = {
      {"x", Key::Number, 71, 0, 100},
      {"y", Key::Number, 74.3, 0, 100},
      {"scale", Key::Number, 1, 0.3, 2.5},
      {"duration", Key::Number, 3.5, 1, 20},
      {"universeVolume", Key::Integer, 0, 0, 100},
      {"particles", Key::Integer, 36, 0, 150},
      {"holoLines", Key::Integer, 3, 0, 10},
      {"textScale", Key::Number, 1, 0.6, 1.6},
      {"textColor", Key::AutoColour, "auto"},
      {"goldTextScale", Key::Number, 1, 0.6, 1.6},
      {"goldTextColor", Key::Colour, "#ffffff"},
      {"diamondTextScale", Key::Number, 1, 0.6, 1.6},
      {"diamondTextColor", Key::Colour, "#142d51"},
      {"diamondGlow", Key::Number, 80, 0, 100},
      {"diamondFacetIntensity", Key::Number, 150, 0, 300},
      {"diamondFacetSpeed", Key::Number, 100, 0, 300},
  };
  // A value counts only when it is a text or a number, and is read as text.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    const json* value = member(input, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    // Numbers become text so that 74.3 and "74.3" take the same path through number_from_text
    // below.
    if (value->is_number()) return dump_json(*value);
    return std::nullopt;
  };
  json out = json::object();
  std::string streamer = text_of("streamer").value_or("");
  // The second trim handles a space after the sign: " @ Some.Name " becomes "some.name". Only one
  // "@" is removed, so "@@name" still fails the name check. A missing streamer arrives here as an
  // empty text and fails it as well.
  streamer = trim_js(streamer);
  if (!streamer.empty() && streamer.front() == '@') streamer.erase(0, 1);
  streamer = lower(trim_js(streamer));
  if (!is_user_name(streamer)) return std::unexpected(std::string("Saisis un pseudo TikTok valide."));
  out["streamer"] = streamer;
  for (const auto& k : keys) {
    out[k.key] = k.fallback;
    const auto text = text_of(k.key);
    if (!text) continue;
    if (k.kind == Key::Colour || k.kind == Key::AutoColour) {
      if (is_colour(json(*text))) out[k.key] = lower(*text);
      continue;
    }
    const auto number = number_from_text(*text);
    if (!number) continue;
    // For particles, "200" becomes 150 and "35.5" becomes 36. The Integer rows have whole bounds,
    // so rounding after the clamp stays within them. An empty text counts as 0, which gives 0.6
    // for textScale.
    double n = std::clamp(*number, k.low, k.high);
    if (k.kind == Key::Integer) n = round_half_up(n);
    out[k.key] = number_json(n, k.kind == Key::Integer);
  }
  // Fixed: a "messages" value in the input is not read.
  out["messages"] = "stats";
  return out;
}

// Builds the preview's settings without any failure path: an unknown type becomes "normal", an
// unknown border becomes empty, and a flag that is not a boolean counts as off.
json normalise_card_preview(const json& input) {
  static const std::set<std::string> types = {"normal", "water", "plant", "fight", "psy", "dragon",
                                              "electric", "dark", "fire", "fairy", "acier"};
  static const std::set<std::string> borders = {
      "jaune", "rouge", "vert", "bleu", "orange", "violet", "blanc", "gris", "tomate", "or", "vertlime", "jaunepale",
      "chocolat", "orchidee", "bleuacajou", "roseprofond", "chartreuse", "bleuviolet", "indigo", "orangerouge",
      "vertlimemoyen", "bleucielprofond", "orangefonce", "rougesombre", "vertherbe", "jaunepur", "bleumarine",
      "marron", "vertmediumspring", "brun", "grisclair", "rougevioletmoyen", "jaunedore", "mauve", "vertjaunepale",
      "gristresclair", "magenta", "corail", "brunrose", "bleuturquoise", "rosevif", "argent", "vertmer",
      "bleuacierclair", "roseclair", "bleuciel", "grisardoise", "brique", "magentafonce", "vertolivefonce",
      "vertmermoyen", "bleuardoise", "cyanclair", "rougefonce", "ble", "grisardoisefonce", "cyanpale", "sienne",
      "lilas", "vertpale", "turquoise", "mermoyen", "lavande", "ivoire", "thistle", "rougeindien", "cyan"};
  // A missing or non-text value becomes the empty text, which is in neither set and so ends in the
  // same fallback as an unknown name.
  auto text = [&](const char* key) -> std::string {
    const json* value = member(input, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    const json* value = member(input, key);
    // Only a JSON true switches a flag on; 1 and "true" do not.
    return value && value->is_boolean() && value->get<bool>();
  };
  const std::string type = text("type");
  const std::string border = text("border");
  // Read ahead of the result because it overrules gold: when both flags are true, the result has
  // diamond true and gold false.
  const bool diamond = flag("diamond");
  return json{{"type", types.contains(type) ? type : "normal"},
              {"border", borders.contains(border) ? border : ""},
              {"holo", flag("holo")},
              {"gold", flag("gold") && !diamond},
              {"diamond", diamond},
              {"premium", flag("premium")}};
}

}  // namespace vey::overlays
