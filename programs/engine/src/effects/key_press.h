#pragma once
// Key presses sent to the window in the foreground through the X server's
// XTest extension, on the display named by $DISPLAY. Used from one thread
// (the effects' scheduler). Where no X display is reachable (a pure Wayland
// session, no display at all), presses are dropped and the journal says so
// once.
#include <functional>
#include <vector>
#include <string>

namespace vey::effects {

class KeyPresser {
 public:
  using Log = std::function<void(std::string)>;
  // `display`: the X display's name; empty means $DISPLAY.
  KeyPresser(std::string display, Log log);
  ~KeyPresser();
  KeyPresser(const KeyPresser&) = delete;
  KeyPresser& operator=(const KeyPresser&) = delete;

  // Presses (down) or releases (up) the key of an X keysym name. A press
  // returns false when nothing was sent; a release is sent only for a key
  // this object pressed.
  bool down(const std::string& keysym);
  void up(const std::string& keysym);
  // Releases every key still held (on "stop" and at the end).
  void release_all();

 private:
  bool connect();
  unsigned keycode(const std::string& keysym);

  std::string display_name_;
  Log log_;
  void* display_ = nullptr;  // Display*, kept out of this header (X11 macros)
  bool unavailable_logged_ = false;
  std::string missing_logged_;
  std::vector<unsigned> held_;
};

}  // namespace vey::effects
