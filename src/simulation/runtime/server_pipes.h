#pragma once
// The two threads of one run: the reader sorts the server's output into
// states and replies, the writer carries queued request lines to its input.
// Both act only while their run is the current one.
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ipc/reply.h"
#include "ipc/side_process.h"
#include "platform/unique_fd.h"
#include "simulation/runtime/simulation_link.h"

namespace brindle::simulation {

// A "state" line's data, to be stored whole.
struct StateMessage {
  nlohmann::json data;
};
struct ReplyMessage {
  std::uint64_t id;
  ipc::ReplyResult result;
};
// Anything else the server wrote: the run ends.
struct RefusedLine {};

using ServerMessage = std::variant<StateMessage, ReplyMessage, RefusedLine>;

// "active" boolean, "status", "endpoint" and "error" strings, "rates" and
// "counts" objects; further members are kept.
bool valid_state_data(const nlohmann::json& data);

// One line of the server's output (without its line feed).
ServerMessage classify_server_line(std::string_view line);

void simulation_stdout_reader(Host* app, std::shared_ptr<LinkCore> core, platform::UniqueFd output,
                              std::uint64_t run);

void simulation_stdin_writer(std::shared_ptr<ipc::WriterQueue> frames, Host* app, std::shared_ptr<LinkCore> core,
                             platform::UniqueFd input, std::uint64_t run);

}  // namespace brindle::simulation
