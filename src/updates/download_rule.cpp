/*
 * Compares the parsed parts of an address one by one; the self-test case comes first and accepts
 * any port and path on the local server.
 */
#include "updates/download_rule.h"

namespace brindle::updates {

bool download_address_allowed(const links::Url& url, bool self_test, std::string_view download_host) {
  if (self_test && url.scheme == "http" && url.host == "127.0.0.1") return true;
  return url.scheme == "https" && url.host == download_host && (!url.port || *url.port == 443) &&
         url.username.empty() && url.password.empty() && !url.opaque_path && url.path.starts_with(kDownloadsPath);
}

}  // namespace brindle::updates
