#pragma once
// The gift catalogue the interaction editors offer: the platform's
// well-known gifts with their prices in diamonds. This engine has no access
// to the platform's own catalogue, so it serves a built-in list, the same for
// every region, with small pictures drawn when the engine is built.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json_util.h"

namespace vey {

// True for the two-letter region codes the studio offers.
bool known_gift_region(std::string_view code);

// The catalogue of a region ({"region", "gifts", "stale", "cached"}), or the
// refusal for an unknown region code.
std::expected<json, std::string> gift_catalog_json(const json& region);

// The catalogue gift of that name (letters compared without regard to case),
// as {"id", "name", "image", "diamonds"}; nullopt when there is none.
std::optional<json> catalog_gift_named(std::string_view name);

}  // namespace vey
