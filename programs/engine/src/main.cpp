// vey-engine: serves protocol-1 requests on stdin and writes replies and
// events on stdout until its input ends or it is asked to shut down.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <csignal>
#include <string>
#include <vector>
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
// so nothing may land there while the engine runs, not even a library's
// warning. The real error output is kept aside for the one sentence of a
// start that cannot go on; its descriptor, or -1.
int silence_error_output() {
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDERR_FILENO);
    if (null_fd != STDERR_FILENO) ::close(null_fd);
  }
  return kept;
}

int serve(const std::vector<std::string>& args);

}  // namespace

int main(int argc, char** argv) {
  const int error_output = silence_error_output();
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return serve(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    // Nothing the engine can serve without (a thread, its own folder's
    // first reading): one sentence, where the shell sees it, and a failure.
    const std::string sentence = std::string("vey-engine: cannot start: ") + error.what() + "\n";
    if (error_output >= 0) (void)!::write(error_output, sentence.data(), sentence.size());
    return 1;
  }
}

namespace {

int serve(const std::vector<std::string>& args) {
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

  // The io thread is stopped before a failure leaves this function: a
  // thread still joinable at its end would abort the program.
  const auto stop_io = [&] {
    work.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
  };
  int status = 0;
  try {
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
    stop_io();
  } catch (...) {
    stop_io();
    throw;
  }
  return status;
}

}  // namespace
