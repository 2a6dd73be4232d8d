#pragma once
// The shell's built-in page operations (events, the window's title and theme,
// the application's identity), apart from GTK so they can be checked without a
// display. The caller has already checked the operation is granted to the
// calling window.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brindle {

// The source every event the shell itself sends carries; no window has this
// label, so a page cannot pass one of its own events off as the shell's.
inline constexpr std::string_view kShellSource = "@shell";

// The events only the shell sends: the pages trust them as the engine's, the
// simulation's, the updater's and the window set's own word.
bool is_shell_event(std::string_view event);

// What a page operation may do on the shell's side for the calling window.
class PageSide {
 public:
  virtual ~PageSide() = default;
  // To every window (no target) or to the windows with that label; `source`
  // is the sending window's label, or kShellSource.
  virtual void push(std::optional<std::string> target, const std::string& event, const nlohmann::json& payload,
                    const std::string& source) = 0;
  virtual std::string title() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string theme() = 0;  // "dark" or "light"
  virtual void set_theme(const std::string& theme) = 0;
  virtual void toggle_maximize() = 0;
  // Subscriptions of the calling window: the shell sends a window only the
  // events it listens to.
  virtual long long listen(const std::string& event) = 0;
  virtual void unlisten(long long id) = 0;
};

struct AppIdentity {
  std::string name, version, identifier;
};

std::expected<nlohmann::json, std::string> run_page_operation(std::string_view operation, std::string_view label,
                                                             const nlohmann::json& args, PageSide& side,
                                                             const AppIdentity& app);

}  // namespace brindle
