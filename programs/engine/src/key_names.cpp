/*
 * Turns a key name into a keysym name by trying three rules in turn: a single letter or digit, a
 * function key, then a fixed table. The name is lowered before any rule sees it, so the left
 * column of the table must be in lower case to be found.
 */
#include "key_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace vey {
namespace {

// Named keys a streamer types in a row, with the keysym each one sends.
// Several spellings are accepted where games and streamers use both.
constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
    {"space", "space"},        {"enter", "Return"},      {"return", "Return"},
    {"tab", "Tab"},            {"escape", "Escape"},     {"esc", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},    {"del", "Delete"},
    {"insert", "Insert"},      {"home", "Home"},         {"end", "End"},
    {"pageup", "Prior"},       {"pagedown", "Next"},     {"up", "Up"},
    {"down", "Down"},          {"left", "Left"},         {"right", "Right"},
    {"shift", "Shift_L"},      {"lshift", "Shift_L"},    {"rshift", "Shift_R"},
    {"ctrl", "Control_L"},     {"control", "Control_L"}, {"lctrl", "Control_L"},
    {"rctrl", "Control_R"},    {"alt", "Alt_L"},         {"lalt", "Alt_L"},
    {"ralt", "Alt_R"},         {"capslock", "Caps_Lock"}, {"numlock", "Num_Lock"},
    {"printscreen", "Print"},  {"pause", "Pause"},       {"minus", "minus"},
    {"plus", "plus"},          {"equal", "equal"},       {"comma", "comma"},
    {"period", "period"},      {"slash", "slash"},       {"backslash", "backslash"},
    {"semicolon", "semicolon"}, {"apostrophe", "apostrophe"}, {"grave", "grave"},
    {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"},
    {"numpad0", "KP_0"},       {"numpad1", "KP_1"},      {"numpad2", "KP_2"},
    {"numpad3", "KP_3"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> keysym_for_key_name(std::string_view name) {
  // The longest name in the table has 12 characters, so this bound only turns away names that
  // could not match.
  if (name.empty() || name.size() > 20) return std::nullopt;
  const std::string key = lower(name);
  // A single letter or digit presses itself (lower case: no Shift is added).
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return key;
  // Function keys f1 to f24.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
      std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // At most two digits get here, so std::stoi can neither fail nor overflow.
    const int number = std::stoi(key.substr(1));
    // "F5" gives "F5" and "f24" gives "F24"; "f0", "f05" and "f25" are refused.
    if (number >= 1 && number <= 24 && key[1] != '0') return "F" + std::to_string(number);
    return std::nullopt;
  }
  for (const auto& [named, keysym] : kNamed) {
    if (named == key) return std::string(keysym);
  }
  return std::nullopt;
}

}  // namespace vey
