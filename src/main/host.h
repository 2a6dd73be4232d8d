#pragma once
// What the shell's commands need of the windowing backend. The GTK/WebKitGTK
// host implements it for real; tests use a headless fake. Every method may be
// called from any thread: the real host hands the work to the UI thread.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

struct WindowRequest {
  std::string label;
  std::string page;  // "index.html#journal"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

using HostResult = std::expected<void, std::string>;

class Host {
 public:
  virtual ~Host() = default;

  virtual bool window_exists(std::string_view label) = 0;
  virtual std::size_t window_count(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // Creating a label that already exists fails.
  virtual HostResult create_window(const WindowRequest& request) = 0;
  // A close request takes the same road as the user's close button: the
  // window-event handler may refuse it.
  virtual HostResult request_close(std::string_view label) = 0;
  virtual HostResult unminimize(std::string_view label) = 0;
  virtual HostResult show(std::string_view label) = 0;
  virtual HostResult focus(std::string_view label) = 0;
  virtual HostResult set_inner_size(std::string_view label, int width, int height) = 0;

  // Events reach the app's own top frames only.
  virtual HostResult emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual HostResult emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
};

}  // namespace brindle
