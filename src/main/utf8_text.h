#pragma once
// Paths come from the file system as bytes; the page and the engine speak
// JSON text. These decide which bytes may cross and how a path is shown.
#include <string>
#include <string_view>

namespace brindle {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed part replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (the Unicode "best practice"), for display only.
std::string utf8_lossy(std::string_view bytes);

}  // namespace brindle
