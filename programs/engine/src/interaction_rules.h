#pragma once
// The rules a profile's rows must follow before the engine stores them, as
// pure functions over JSON. The studio checks most of them too, but the
// engine is the one that runs the rows: a key it cannot press, a webhook that
// would leave for a foreign scheme or a native setting the game refuses never
// gets stored. Refusals are French sentences for the studio's banner.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interactions.h"
#include "json_util.h"

namespace vey {

inline constexpr std::size_t kMaxRows = 1'000;            // custom or webhook profile
inline constexpr std::size_t kMaxGameRows = 2'000;        // game profile, in all
inline constexpr std::size_t kMaxGameCustomRows = 1'000;  // rows without a native effect
inline constexpr std::size_t kMaxGameRules = 1'000;       // added native actions
inline constexpr std::size_t kMaxNameLength = 80;
// A profile's overlay identity and a row's overlay block identity: the
// interactions overlay's store refuses longer ones.
inline constexpr std::size_t kMaxOverlayIdLength = 80;
inline constexpr std::size_t kMaxTextLength = 500;
inline constexpr std::size_t kMaxWebhookUrl = 8'192;
inline constexpr std::size_t kMaxWebhookName = 200;
inline constexpr std::size_t kMaxGiftNames = 100;
inline constexpr std::size_t kMaxPathLength = 4'096;
// What a profile's rows may weigh as the studio receives them (compact JSON,
// each native row with its effect's definition). The page sends the rows
// back whole with every save, in a request of at most 4 MiB: a profile past
// this could be shown but never saved again, and far past it not even shown.
inline constexpr std::size_t kMaxRowsBytes = 3u << 20;

// A random (version 4) UUID in its usual text form.
std::string new_uuid();

// Characters (code points) of a UTF-8 text.
std::size_t utf8_length(std::string_view text);

// An absolute http(s) URL with a host, without user, password or fragment,
// without white space, braces or control characters, 8192 characters at most.
bool webhook_url_ok(std::string_view url);

// True when the address names this computer or its local network: a
// loopback, private or link-local address in any form, a name without a
// dot, or a name under a local-only suffix (".local", ".lan"…). Decided on
// the address alone, without resolving it.
bool webhook_url_local(std::string_view url);

// A profile name typed by the user: trimmed, 1 to 80 characters, no control
// characters, not among `taken` (except `keep`, the profile being renamed).
std::expected<std::string, std::string> check_profile_name(const json& value, const std::vector<std::string>& taken,
                                                            std::string_view keep = {});

// Checks and normalises the rows of `profile` (its kind and game decide what
// is allowed): the stored copy, or the refusal. Overlay blocks that share an
// identity are given fresh ones, so every row keeps its own.
std::expected<json, std::string> normalise_rows(const json& rows, const InteractionProfile& profile);

// A row of the stored file that a save would refuse, set aside on its own.
struct SetAsideRow {
  std::size_t position = 0;  // from 0, in the stored list
  std::string reason;        // the refusal a save would have given
  json row;                  // as the stored file keeps it (stored_row)
};

// normalise_rows for rows read back from the stored file: a row that fails
// (or that would pass a limit) is set aside on its own and the others are
// kept as they are; the game's own interactions that are missing get their
// defaults. Never fails.
json normalise_stored_rows(const json& rows, const InteractionProfile& profile, std::vector<SetAsideRow>& aside);

// The native settings of an effect, checked against its definition; members
// that are missing take the effect's defaults. nullopt when they do not fit.
std::optional<json> check_native_settings(const json& effect, const json& settings);

// A native row of `effect` (its definition from the game file) with these
// settings; type, match and likesEvery mirror the trigger.
json native_row(const json& effect, const json& settings);

// Checks a game's definition of its effects (from a game file): a refusal
// names what is wrong.
std::expected<json, std::string> check_game_effects(const json& effects);

}  // namespace vey
