#pragma once
// The real windowing backend: GTK 3 windows with WebKitGTK views sharing one
// web context, the "brindle" scheme serving the embedded app, the "ipc" scheme
// carrying page commands, and events pushed into each view's top frame.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "main/host.h"
#include "main/services.h"
#include "platform/desktop.h"

namespace brindle {

class GtkHost final : public Host, public Desktop {
 public:
  GtkHost(Services& services, const std::string& website_data_dir);
  ~GtkHost() override;

  // Runs the loop until exit(); returns the exit status.
  int run();

  // Host
  bool window_exists(std::string_view label) override;
  std::size_t window_count(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  HostResult create_window(const WindowRequest& request) override;
  HostResult request_close(std::string_view label) override;
  HostResult unminimize(std::string_view label) override;
  HostResult show(std::string_view label) override;
  HostResult focus(std::string_view label) override;
  HostResult set_inner_size(std::string_view label, int width, int height) override;
  HostResult emit(std::string_view event, const nlohmann::json& payload) override;
  HostResult emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;

  // Desktop
  std::expected<void, std::string> write_clipboard(const std::string& text) override;
  std::expected<void, std::string> open_uri(const std::string& uri) override;
  DialogChoice save_file(const SaveDialog& dialog) override;
  DialogChoice open_file(const OpenDialog& dialog) override;

  struct Window {
    std::string label;
    std::string token;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page's event subscriptions, by id: the shell sends the window only
    // the events it listens to.
    std::map<long long, std::string> subscriptions;
    long long next_subscription = 1;
  };

  // Called by the GTK callbacks (UI thread).
  void serve_asset(WebKitURISchemeRequest* request);
  void serve_bridge(WebKitURISchemeRequest* request);
  gboolean on_delete(Window* window);
  void on_destroy(Window* window);
  Window* find_by_view(WebKitWebView* view);

 private:
  class WindowSide;
  template <typename F>
  auto on_ui(F&& fn) -> decltype(fn());
  HostResult create_window_ui(const WindowRequest& request);
  Window* find(std::string_view label);
  HostResult with_window(std::string_view label, const std::function<void(Window&)>& action);
  void push_event(Window& window, std::string_view event, const nlohmann::json& payload, std::string_view source);

  Services& services_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::thread::id ui_thread_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace brindle
