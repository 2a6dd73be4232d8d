#pragma once
// What the shell writes to a side process: the check every request's data
// passes first, and the request line itself.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle::ipc {

// 4 MiB less 256 bytes: the largest request data accepted once serialised.
inline constexpr std::size_t MAX_REQUEST_BYTES = 4'194'048;
// Ids run from 1 to 2^53 - 2 and are never reused while the program runs.
inline constexpr std::uint64_t MAX_REQUEST_ID = 9'007'199'254'740'990ULL;

// Nothing, or "[IPC_INVALID_REQUEST] …" / "[IPC_TOO_LARGE] …". The size is the
// compact serialisation's byte count (UTF-8 bytes and escapes included).
std::expected<void, std::string> check_request_payload(const nlohmann::json& data);

// {"data":…,"id":…,"operation":…,"protocol":1} and a line feed, compact, keys
// in ascending order; "[IPC_INVALID_REQUEST] Commande invalide." when it cannot
// be serialised.
std::expected<std::string, std::string> request_line(std::uint64_t id, std::string_view operation,
                                                      const nlohmann::json& data);

}  // namespace brindle::ipc
