// The engine process and the three threads that serve its pipes.
#include <array>
#include <chrono>
#include <thread>

#include "engine/engine_link.h"
#include "engine/engine_program.h"
#include "ipc/engine_message.h"
#include "ipc/errors.h"
#include "ipc/frames.h"
#include "platform/process.h"
#include "platform/tracked_thread.h"

namespace brindle::engine {

namespace {

constexpr std::size_t STDERR_READ_BYTES = 4096;

// After a refused write: how long the engine may take to be seen ended when
// its own end was what closed its input, and then how long the reader gets to
// name that end from what the engine wrote last. Both are generous, as only a
// failing engine waits on them.
constexpr auto ENGINE_END_GRACE = std::chrono::seconds(1);
constexpr auto READER_VERDICT_GRACE = std::chrono::seconds(2);

void emit_to_pages(LinkCore& core, const nlohmann::json& payload) {
  // A page that cannot be reached misses the event; the link goes on.
  if (core.host) (void)core.host->emit("engine:event", payload);
}

using platform::spawn_tracked;

void engine_stdout_reader(const std::shared_ptr<LinkCore>& core, platform::UniqueFd output) {
  Engine& engine = *core->engine;
  ipc::FrameReader reader(ipc::fd_reader(output.get()));
  std::string_view code;
  for (;;) {
    auto frame = reader.read_frame();
    if (!frame) {
      code = ipc::code::invalid_response;
      break;
    }
    if (!*frame) {
      code = ipc::code::stopped;
      break;
    }
    auto message = ipc::parse_engine_message(**frame);
    if (auto* event = std::get_if<ipc::EngineEvent>(&message)) {
      emit_to_pages(*core, event->message);
    } else if (auto* reply = std::get_if<ipc::EngineReply>(&message)) {
      engine.pending.deliver_reply(reply->id, std::move(reply->result));
    } else {
      const auto& fatal = std::get<ipc::EngineFatal>(message);
      code = fatal.error.starts_with("[IPC_VERSION]") ? ipc::code::version : ipc::code::invalid_response;
      break;
    }
  }
  engine_failed(*core, code);
  stop_engine(*core);
}

// The code of a refused write. An engine that has ended closed its input as
// it went, so the refusal may come before the reader reaches the end of the
// engine's output: that end is then what happened, and the reader, which sees
// what the engine wrote last (a version refusal, say), names it. Only an
// engine that still runs has refused the line itself.
std::string_view write_failure_code(Engine& engine, const platform::UniqueFd& end_watch) {
  if (!platform::ended_within(end_watch, ENGINE_END_GRACE)) return ipc::code::write;
  const auto deadline = std::chrono::steady_clock::now() + READER_VERDICT_GRACE;
  while (engine.is_running.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reported already, or the output is held open by a process the engine
  // left behind: either way the end of the engine is the failure.
  return ipc::code::stopped;
}

void engine_stdin_writer(const std::shared_ptr<LinkCore>& core, std::shared_ptr<ipc::WriterQueue> queue,
                         platform::UniqueFd input, platform::UniqueFd end_watch) {
  // A dead engine must give this thread a write error, never a SIGPIPE.
  platform::block_sigpipe_on_this_thread();
  Engine& engine = *core->engine;
  while (auto frame = queue->pop()) {
    // A request that timed out or was given up is not sent late.
    if (!engine.is_running.load() || !engine.pending.is_pending(frame->id)) continue;
    if (!platform::write_all(input.get(), frame->line)) {
      engine_failed(*core, write_failure_code(engine, end_watch));
      stop_engine(*core);
      return;
    }
  }
}

void engine_stderr_drain(const std::shared_ptr<LinkCore>& core, platform::UniqueFd errors) {
  std::array<char, STDERR_READ_BYTES> buffer;
  bool reported = false;
  for (;;) {
    auto got = platform::read_some(errors.get(), buffer.data(), buffer.size());
    if (!got || *got == 0) return;
    // What the engine wrote is never shown or kept: the pages only learn
    // that something was reported, once per engine run.
    if (!reported) {
      reported = true;
      emit_to_pages(*core, {{"code", ipc::code::engine_stderr},
                            {"error", ipc::text::diagnostic},
                            {"kind", "engine_diagnostic"}});
    }
  }
}

}  // namespace

std::expected<void, StartFailure> start_engine_process(const std::shared_ptr<LinkCore>& core) {
  Engine& engine = *core->engine;
  auto slot = engine.process_mutex.lock();
  const auto refuse = [](std::string_view text) { return std::unexpected(StartFailure{std::string(text)}); };
  if (slot.broken()) return refuse(ipc::start_text::slot_unavailable);
  if (engine.process) return {};
  if (engine.was_started.load()) return refuse(ipc::format_ipc_error(ipc::code::stopped, ipc::text::engine_gone));
  if (engine.is_closing.load()) return refuse(ipc::start_text::closing);

  auto argv = core->options.command_line ? core->options.command_line(engine)
                                         : shell_engine_command_line(engine.smoke_report);
  if (!argv) return refuse(argv.error());
  auto child = platform::ChildProcess::spawn({.argv = std::move(*argv), .env = {}, .stderr_mode = platform::StderrMode::Pipe});
  if (!child) return refuse(ipc::engine_start_error(child.error().value()));
  // A missing pipe end ends the start; the child is killed as it goes.
  auto output = child->take_stdout();
  if (!output) return refuse(ipc::start_text::no_output);
  auto errors = child->take_stderr();
  if (!errors) return refuse(ipc::start_text::no_error_output);
  auto input = child->take_stdin();
  if (!input) return refuse(ipc::start_text::no_input);

  auto end_watch = child->end_watch();

  auto queue = std::make_shared<ipc::WriterQueue>(ipc::WRITER_QUEUE_CAPACITY);
  engine.process.emplace(std::move(*child), queue);
  engine.was_started.store(true);
  engine.is_running.store(true);

  try {
    spawn_tracked(core, [core, output = std::move(output)]() mutable { engine_stdout_reader(core, std::move(output)); });
    spawn_tracked(core, [core, queue, input = std::move(input), end_watch = std::move(end_watch)]() mutable {
      engine_stdin_writer(core, std::move(queue), std::move(input), std::move(end_watch));
    });
    spawn_tracked(core, [core, errors = std::move(errors)]() mutable { engine_stderr_drain(core, std::move(errors)); });
  } catch (const std::system_error&) {
    // Without all its threads the link cannot work: end this run as a stop
    // would (the engine is not started again) and report the start as broken.
    engine.is_running.store(false);
    engine.process.reset();
    return std::unexpected(StartFailure{{}, true});
  }
  return {};
}

void stop_engine(LinkCore& core) {
  Engine& engine = *core.engine;
  engine.is_running.store(false);
  engine.pending.fail_all_pending(ipc::code::stopped, ipc::text::engine_stopped_pending);
  auto slot = engine.process_mutex.lock();
  if (slot.broken()) return;
  if (!engine.process) return;
  ipc::SideProcess& taken = *engine.process;
  (void)taken.child.terminate();
  taken.child.close_stdin();
  (void)taken.child.wait();
  engine.process.reset();  // closes the writer queue; the slot is empty again
}

void engine_failed(LinkCore& core, std::string_view code) {
  Engine& engine = *core.engine;
  const std::string_view message = code == ipc::code::version ? ipc::text::version_mismatch : ipc::text::engine_exited;
  const bool was_running = engine.is_running.exchange(false);
  engine.pending.fail_all_pending(code, message);
  if (was_running && !engine.is_closing.load())
    emit_to_pages(core, {{"code", code}, {"error", message}, {"kind", "engine_error"}});
}

}  // namespace brindle::engine
