// The reader and the writer thread of one run.
#include "simulation/runtime/server_pipes.h"

#include "ipc/engine_message.h"
#include "ipc/frames.h"
#include "ipc/json_limits.h"
#include "ipc/message_checks.h"
#include "platform/process.h"

namespace brindle::simulation {

namespace {

using nlohmann::json;

bool is_text(const json& value) { return value.is_string(); }

}  // namespace

bool valid_state_data(const json& data) {
  return data.is_object() && ipc::member(data, "active").is_boolean() && is_text(ipc::member(data, "status")) &&
         ipc::member(data, "rates").is_object() && ipc::member(data, "counts").is_object() &&
         is_text(ipc::member(data, "endpoint")) && is_text(ipc::member(data, "error"));
}

ServerMessage classify_server_line(std::string_view line) {
  // One JSON value with only spaces, tabs and carriage returns around it: the
  // reader takes no byte order mark either.
  if (line.starts_with("\xEF\xBB\xBF")) return RefusedLine{};
  auto parsed = ipc::parse_json_limited(line);
  if (!parsed || !parsed->is_object()) return RefusedLine{};
  json& message = *parsed;
  const auto& kind = ipc::member(message, "kind");
  if (!kind.is_string()) return RefusedLine{};
  const auto& name = kind.get_ref<const std::string&>();

  if (name == "state") {
    auto data = message.find("data");
    if (data == message.end() || !valid_state_data(*data)) return RefusedLine{};
    return StateMessage{std::move(*data)};
  }
  if (name == "reply") {
    // The server speaks no protocol version; its replies follow the engine's
    // reply rules otherwise.
    message["protocol"] = 1;
    auto text = ipc::dump_compact(message);
    if (!text) return RefusedLine{};
    auto parsed_reply = ipc::parse_engine_message(*text);
    if (auto* reply = std::get_if<ipc::EngineReply>(&parsed_reply))
      return ReplyMessage{reply->id, std::move(reply->result)};
    return RefusedLine{};
  }
  return RefusedLine{};
}

void simulation_stdout_reader(Host* app, std::shared_ptr<LinkCore> core, platform::UniqueFd output,
                              std::uint64_t run) {
  Simulation& simulation = *core->simulation;
  ipc::FrameReader reader(ipc::fd_reader(output.get()));
  for (;;) {
    auto frame = reader.read_frame();
    if (!frame || !*frame) break;  // the end of the output, or a broken one
    ServerMessage message = classify_server_line(**frame);
    if (std::holds_alternative<RefusedLine>(message)) break;

    auto slot = core->process_mutex.lock();
    if (slot.broken()) return;
    // A newer start has replaced this run: its lines mean nothing now, and
    // its end is not this thread's to report.
    if (simulation.run_generation.load() != run) return;
    if (auto* reply = std::get_if<ReplyMessage>(&message)) {
      core->pending.deliver_reply(reply->id, std::move(reply->result));
    } else {
      auto& state = std::get<StateMessage>(message);
      {
        std::lock_guard lock(simulation.state_mutex);
        simulation.state = std::move(state.data);
      }
      if (app) (void)app->emit("simulation:state", simulation_state_payload(*core));
    }
  }
  if (simulation.run_generation.load() == run) stop_simulation(*core, true, run, app);
}

void simulation_stdin_writer(std::shared_ptr<ipc::WriterQueue> frames, Host* app, std::shared_ptr<LinkCore> core,
                             platform::UniqueFd input, std::uint64_t run) {
  // A server that is gone must give this thread a write error, never a SIGPIPE.
  platform::block_sigpipe_on_this_thread();
  Simulation& simulation = *core->simulation;
  bool failed = false;
  while (auto frame = frames->pop()) {
    // Lines of a replaced run, and of requests that stopped waiting (timed
    // out, given up, failed by a stop), are not sent late.
    if (simulation.run_generation.load() != run) continue;
    if (!core->pending.is_pending(frame->id)) continue;
    if (!platform::write_all(input.get(), frame->line)) {
      failed = true;
      break;
    }
  }
  // Requests queued from now on are refused at once instead of waiting for
  // a thread that no longer reads them.
  frames->close();
  frames.reset();
  if (failed) stop_simulation(*core, true, run, app);
  input.reset();
}

}  // namespace brindle::simulation
