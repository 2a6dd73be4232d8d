#pragma once
// One frame of the engine's output, turned into a reply, an event for the
// pages, or a protocol failure that ends the link.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ipc/reply.h"

namespace brindle::ipc {

inline constexpr std::size_t MAX_REPLY_ERROR_BYTES = 4096;
inline constexpr std::size_t MAX_ENGINE_CODE_BYTES = 64;
// The largest id a reply may carry (2^53 - 1).
inline constexpr std::uint64_t MAX_REPLY_ID = 9'007'199'254'740'991ULL;

struct EngineReply {
  std::uint64_t id;
  ReplyResult result;
};

// The whole message object as received, to be emitted to the pages unchanged.
struct EngineEvent {
  nlohmann::json message;
};

// A protocol failure: an "[IPC_VERSION] …" or "[IPC_INVALID_RESPONSE] …" text.
struct EngineFatal {
  std::string error;
};

using EngineMessage = std::variant<EngineReply, EngineEvent, EngineFatal>;

// Never fails by itself: every problem becomes an EngineFatal.
EngineMessage parse_engine_message(std::string_view frame);

}  // namespace brindle::ipc
