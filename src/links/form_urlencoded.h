#pragma once
// The application/x-www-form-urlencoded parser of browsers' URLSearchParams:
// pieces split on "&", empty pieces dropped, each split at its first "=" (no
// "=" means an empty value), "+" read as a space, percent escapes decoded,
// and bytes that are not valid UTF-8 after decoding turned into U+FFFD.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::links {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// `input` is the query without its "?" (a leading "?" is part of the first
// name, unlike `new URLSearchParams("?a=b")`).
FormPairs parse_form_urlencoded(std::string_view input);

}  // namespace brindle::links
