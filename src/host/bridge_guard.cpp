/*
 * Decides whether a bridge call may go ahead, by its origin and then by its window's token.
 */
#include "host/bridge_guard.h"

#include <openssl/crypto.h>

#include "config/app_config.h"

namespace brindle {

bool bridge_caller_allowed(std::string_view origin, std::string_view token, std::string_view window_token) {
  if (origin != kAppOrigin) return false;
  // Equal lengths keep the comparison inside both buffers.
  if (window_token.empty() || token.size() != window_token.size()) return false;
  return CRYPTO_memcmp(token.data(), window_token.data(), token.size()) == 0;
}

}  // namespace brindle
