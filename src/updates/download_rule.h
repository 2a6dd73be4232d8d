#pragma once
// Which package addresses the studio downloads from: the maker's community
// host under /brindle/downloads/, over HTTPS on the default port, without
// credentials. Self-test runs may also use a plain-HTTP server on 127.0.0.1.
#include <string_view>

#include "links/url.h"

namespace brindle::updates {

inline constexpr std::string_view kDownloadsPath = "/brindle/downloads/";

// `url` is the parser's normalised form, so dot segments ("/brindle/downloads/../x")
// are already resolved and cannot escape the folder.
bool download_address_allowed(const links::Url& url, bool self_test, std::string_view download_host);

}  // namespace brindle::updates
