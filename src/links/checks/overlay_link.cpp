/*
 * Decides whether a link leads to one of the known overlay pages with only the parameters that
 * page accepts. check_overlay_link is the general road: for the main window it hands six strict
 * paths to check_follow_alert_link, and otherwise applies its own rules for the cards and
 * last-follow pages. Both roads test the raw text, then the parsed URL, then the decoded query
 * pairs, and stop at the first failure, so the order of the tests decides which message the user
 * sees.
 */
#include "links/checks/overlay_link.h"

#include <algorithm>
#include <array>
#include <set>

#include "links/checks/link_chars.h"
#include "links/url.h"

namespace brindle {

namespace {

// Limits are in bytes of the raw link, before any decoding.
constexpr std::size_t kMaxAlertLink = 512;
constexpr std::size_t kMaxOverlayLink = 4096;
constexpr std::size_t kMaxCardsLink = 2048;

constexpr std::string_view kInvalid = "Lien d’overlay invalide.";
// The answer for a link that does not parse; it differs from kInvalid only in having no full stop.
constexpr std::string_view kUnparsable = "Lien d’overlay invalide";
constexpr std::string_view kTooLong = "Lien d’overlay trop long.";
constexpr std::string_view kBadName = "Paramètre d’overlay invalide.";
constexpr std::string_view kTokenRequired = "Lien de cartes protégé requis.";
constexpr std::string_view kBadValues = "Paramètres d’overlay invalides.";

constexpr std::string_view kCardsPath = "/overlay";
constexpr std::string_view kLastFollowPath = "/overlays/last-follow/overlay";

constexpr std::array<std::string_view, 6> kStrictPaths{
    "/overlays/likes-goals/overlay", "/overlays/fusion/overlay",          "/overlays/top-gifters/overlay",
    "/overlays/top-gift/overlay",    "/overlays/likes-leaderboard/overlay", "/overlays/gifts/overlay"};

// Names are compared after decoding and with case. The array size must match the list: a larger
// one would leave empty entries at the end, and a parameter with an empty name would then count as
// known.
constexpr std::array<std::string_view, 18> kCardsNames{
    "streamer",  "x",         "y",         "scale",         "duration",      "particles",
    "holoLines", "messages",  "textScale", "textColor",     "goldTextScale", "goldTextColor",
    "diamondTextScale", "diamondTextColor", "diamondGlow", "diamondFacetIntensity", "diamondFacetSpeed", "token"};

constexpr std::array<std::string_view, 33> kLastFollowNames{
    "streamer",        "token",           "title",          "font",            "titleSize",
    "nameSize",        "avatarSize",      "titleColor",     "nameColor",       "ringColor",
    "x",               "y",               "scale",          "titleFont",       "nameFont",
    "titleBorderColor", "titleBorderWidth", "nameBorderColor", "nameBorderWidth", "ringWidth",
    "titleMotion",     "titleDuration",   "nameMotion",     "nameDuration",    "avatarMotion",
    "avatarDuration",  "particlePreset",  "particleCount",  "particleSize",    "particleSpeed",
    "particleOpacity", "particleColor",   "particleSpread"};

bool has_space_or_control(std::string_view text) {
  return links::has_white_space(text) || links::has_control_char(text);
}

std::size_t count_named(const links::FormPairs& pairs, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; }));
}

// Gives the first match, as a view into `pairs`, which must outlive it. A missing name and an
// empty value both give an empty view, so callers use count_named to tell them apart.
std::string_view value_named(const links::FormPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return {};
}

links::FormPairs query_pairs(const links::Url& url) {
  return links::parse_form_urlencoded(url.query.value_or(""));
}

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

// False for the empty text, so a caller that needs a name must test for emptiness itself.
bool has_byte_outside_lower_ident(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.');
  });
}

bool is_overlay_token(std::string_view value) {
  return value.size() == 47 && value.starts_with("ovl_") && !links::has_byte_outside_token(value.substr(4));
}

std::expected<void, std::string> check_follow_alert_link(std::string_view link, std::string_view path,
                                                        std::string_view overlay_host) {
  // The raw text is tested before parsing because browser-style URL parsers drop tabs and newlines
  // and trim outer spaces, while the caller passes on the text unparsed.
  if (link.size() > kMaxAlertLink || has_space_or_control(link)) return refuse(kAlertLinkError);
  auto url = links::parse_url(link);
  if (!url || url->scheme != "https" || !url->host || *url->host != overlay_host || url->port ||
      url->path != path || url->fragment || !url->username.empty() || !url->password.empty())
    return refuse(kAlertLinkError);
  auto pairs = query_pairs(*url);
  // Two pairs with each name found once leave no room for extras or repeats:
  // "streamer=a&streamer=b" has the right size but fails the count.
  if (pairs.size() != 2 || count_named(pairs, "streamer") != 1 || count_named(pairs, "token") != 1)
    return refuse(kAlertLinkError);
  auto streamer = value_named(pairs, "streamer");
  // Applies to the decoded value: "a%2Eb" is read as "a.b" and passes.
  if (streamer.empty() || streamer.size() > 64 || has_byte_outside_lower_ident(streamer))
    return refuse(kAlertLinkError);
  if (!is_overlay_token(value_named(pairs, "token"))) return refuse(kAlertLinkError);
  return {};
}

std::expected<void, std::string> check_overlay_link(std::string_view link, bool from_main,
                                                   std::string_view overlay_host) {
  // Only the path is looked at here. Once it matches a strict path, the strict check alone
  // decides, so a wrong host on such a path gives kAlertLinkError rather than kInvalid. A link
  // that does not parse falls through to the tests below.
  if (from_main) {
    if (auto url = links::parse_url(link)) {
      for (auto strict : kStrictPaths)
        if (url->path == strict) return check_follow_alert_link(link, strict, overlay_host);
    }
  }
  if (has_space_or_control(link)) return refuse(kInvalid);
  if (link.size() > kMaxOverlayLink) return refuse(kTooLong);
  auto url = links::parse_url(link);
  if (!url) return refuse(kUnparsable);
  if (url->scheme != "https" || !url->host || *url->host != overlay_host || url->port || !url->username.empty() ||
      !url->password.empty() || (url->path != kCardsPath && url->path != kLastFollowPath) || url->fragment)
    return refuse(kInvalid);
  const bool cards = url->path == kCardsPath;
  if (!from_main && cards) return refuse(kInvalid);
  // The cards limit can only be applied once the path is known: a link of 3000 bytes is within the
  // general limit and fine for last-follow, but too long for cards.
  if (cards && link.size() > kMaxCardsLink) return refuse(kTooLong);

  auto pairs = query_pairs(*url);
  // All names are checked before the token, so an unknown name is reported even when the token is
  // missing as well.
  for (const auto& [name, value] : pairs) {
    bool known = cards ? std::find(kCardsNames.begin(), kCardsNames.end(), name) != kCardsNames.end()
                       : std::find(kLastFollowNames.begin(), kLastFollowNames.end(), name) != kLastFollowNames.end();
    if (!known) return refuse(kBadName);
  }
  if (count_named(pairs, "token") != 1 || !is_overlay_token(value_named(pairs, "token")))
    return refuse(kTokenRequired);
  // Holds views into `pairs`, which must not change while the set is in use.
  std::set<std::string_view> seen;
  for (const auto& [name, value] : pairs) {
    // Catches repeats such as "x=1&x=2", and control characters that were escaped in the raw link:
    // "%0A" passes the first test as three plain characters but decodes to a line feed. Spaces are
    // allowed here, so "title=Hello+World" passes.
    if (!seen.insert(name).second || links::has_control_char(value)) return refuse(kBadValues);
  }
  return {};
}

}  // namespace brindle
