/*
 * Serves the gift list compiled into kGiftPictures, either whole for a region or one gift looked
 * up by name. The region is checked against kRegions and echoed in the answer but does not change
 * the gifts. Nothing is fetched or stored between calls.
 */
#include "gift_catalog.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "gift_pictures.h"
#include "interaction_texts.h"
#include "texts.h"

namespace vey {

namespace {

// The regions of the studio's region list.
constexpr std::array<std::string_view, 129> kRegions = {
    "US", "GB", "DE", "ES", "BE", "FR", "CA", "JP", "BR", "MX", "CO", "AR", "CL", "AU", "KR", "PE", "PL", "SG", "IT",
    "ID", "TH", "SA", "IL", "NL", "IE", "PT", "GR", "AT", "CH", "HU", "SK", "DK", "NO", "SE", "NZ", "AM", "AZ", "BD",
    "BY", "BO", "BG", "KH", "CR", "HR", "CY", "CZ", "DO", "EC", "EG", "EE", "FI", "GE", "GT", "IS", "IM", "JM", "KZ",
    "KW", "LV", "LT", "LU", "MY", "MD", "MA", "PK", "PA", "PH", "RO", "ZA", "LK", "TW", "TR", "UA", "AE", "VN", "AL",
    "DZ", "AD", "AO", "BS", "BH", "BZ", "BM", "BT", "BA", "BN", "CM", "CV", "KY", "CU", "CD", "SV", "FJ", "GA", "GH",
    "GL", "HT", "HN", "IQ", "JE", "KE", "XK", "LB", "LI", "MK", "MV", "MT", "MH", "MR", "MU", "MC", "MN", "ME", "MZ",
    "MM", "NP", "NG", "OM", "PY", "PR", "QA", "RS", "SL", "SI", "TG", "TT", "TN", "UG", "UY"};

}  // namespace

// An exact, case-sensitive comparison: "US" is known, "us" is not.
bool known_gift_region(std::string_view code) { return std::ranges::find(kRegions, code) != kRegions.end(); }

// A region that is not a JSON string becomes an empty code, which the list does not contain, so it
// ends in the same refusal as an unknown one.
std::expected<json, std::string> gift_catalog_json(const json& region) {
  const std::string code = region.is_string() ? region.get<std::string>() : std::string();
  if (!known_gift_region(code)) {
    return std::unexpected(texts::fill(texts::kErrRegion, {code}));
  }
  json gifts = json::array();
  for (const GiftPicture& gift : kGiftPictures) {
    gifts.push_back(json{{"id", gift.id}, {"name", gift.name}, {"diamonds", gift.diamonds}, {"image", gift.image}});
  }
  return json{{"region", code}, {"gifts", std::move(gifts)}, {"stale", false}, {"cached", false}};
}

std::optional<json> catalog_gift_named(std::string_view name) {
  // The sizes are compared first because std::equal reads as many bytes from b as a has. Going
  // through unsigned char keeps bytes above 127 from reaching tolower as negative values, which is
  // undefined. Folding works byte by byte, so it covers single-byte letters only.
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
             return std::tolower(x) == std::tolower(y);
           });
  };
  // The first gift in list order wins if two names differ only in case.
  for (const GiftPicture& gift : kGiftPictures) {
    if (same(gift.name, name)) {
      return json{{"id", gift.id}, {"name", gift.name}, {"diamonds", gift.diamonds}, {"image", gift.image}};
    }
  }
  return std::nullopt;
}

}  // namespace vey
