// vey-engine: serves protocol-1 requests on stdin and writes replies and
// events on stdout until its input ends or it is asked to shut down.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "args.h"
#include "engine.h"
#include "line_reader.h"
#include "outbox.h"
#include "overlays/https_publisher.h"
#include "protocol.h"

namespace {

// The shell reports anything on our error output as a technical diagnostic,
// so nothing may ever land there, not even a library's warning.
void silence_error_output() {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDERR_FILENO);
    if (null_fd != STDERR_FILENO) ::close(null_fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  silence_error_output();
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  const vey::Arguments arguments = vey::parse_arguments(args, vey::home_folder());

  vey::Outbox outbox(STDOUT_FILENO);
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread io_thread([&io] {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception&) {
        // A handler failed; keep serving the others.
      }
    }
  });

  int status = 0;
  {
    // The overlays reach the hosted overlay server through its publish
    // interface; the address and the streamer's key are in the config folder.
    auto publisher = std::make_shared<vey::overlays::HttpsPublisher>(arguments.config_dir, VEY_DEFAULT_OVERLAY_URL);
    vey::Engine engine({arguments.config_dir, arguments.server_dir, arguments.fixtures, {}, publisher}, outbox, io);
    engine.start();

    vey::LineReader reader(STDIN_FILENO, vey::kMaxFrameBytes);
    while (auto line = reader.next()) {
      if (line->too_long || line->text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto request = vey::parse_request_line(line->text);
      if (!request) {
        if (request.error().id) outbox.send(vey::reply_error(*request.error().id, request.error().refusal));
        continue;
      }
      bool exit_after = false;
      const vey::json reply = engine.handle(*request, exit_after);
      if (!reply.is_discarded()) outbox.send(reply);  // else a job of the engine answers later
      if (exit_after || outbox.broken()) break;
    }
    engine.close();
    work.reset();
    io.stop();
    io_thread.join();
  }
  return status;
}
