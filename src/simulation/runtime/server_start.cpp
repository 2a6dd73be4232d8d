// The start of a run: one server process, its writer queue and its two pipe
// threads, all under the process-slot lock.
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/tracked_thread.h"
#include "simulation/runtime/server_pipes.h"
#include "simulation/runtime/server_program.h"
#include "simulation/simulation_texts.h"

namespace brindle::simulation {

namespace {

std::string system_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Whether a recorded child has ended, without waiting and without reaping
// it: the process layer still owns its exit status and its pid.
std::expected<bool, std::string> has_ended(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid != 0;
    if (errno != EINTR) break;
  }
  // Already reaped by the process layer: it has ended.
  if (errno == ECHILD) return true;
  return std::unexpected(system_error_text(errno));
}

using platform::spawn_tracked;

}  // namespace

std::expected<void, std::string> start_simulation_process(const std::shared_ptr<LinkCore>& core) {
  Simulation& simulation = *core->simulation;
  auto slot = core->process_mutex.lock();
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (slot.broken()) return refuse(text::unavailable);

  if (core->process) {
    auto ended = has_ended(core->process->child.pid());
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) return {};
  }

  // From here on the previous run's threads no longer match, whatever
  // becomes of this start.
  const std::uint64_t run = simulation.run_generation.fetch_add(1) + 1;
  core->process.reset();

  auto command = core->options.command ? core->options.command(*core->engine) : shell_server_command(*core->engine);
  if (!command) return std::unexpected(command.error());
  auto child = platform::ChildProcess::spawn(
      {.argv = std::move(command->argv), .env = std::move(command->env), .stderr_mode = platform::StderrMode::Null});
  if (!child) return refuse(text::start_failed);
  // A missing pipe end ends the start; the child is killed as it goes.
  auto output = child->take_stdout();
  if (!output) return refuse(text::no_output);
  auto input = child->take_stdin();
  if (!input) return refuse(text::no_input);

  auto queue = std::make_shared<ipc::WriterQueue>(ipc::WRITER_QUEUE_CAPACITY);
  simulation.is_running.store(true);
  core->process.emplace(std::move(*child), queue);

  Host* app = core->host;
  try {
    spawn_tracked(core, [app, core, output = std::move(output), run]() mutable {
      simulation_stdout_reader(app, core, std::move(output), run);
    });
    spawn_tracked(core, [queue, app, core, input = std::move(input), run]() mutable {
      simulation_stdin_writer(std::move(queue), app, core, std::move(input), run);
    });
  } catch (const std::system_error&) {
    // Without both threads the run cannot work: end it here. A reader that
    // did start sees the end of the output and finds nothing left to stop.
    simulation.is_running.store(false);
    core->process.reset();
    return refuse(text::unavailable);
  }
  return {};
}

}  // namespace brindle::simulation
