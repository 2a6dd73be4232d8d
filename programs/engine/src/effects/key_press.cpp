#include "effects/key_press.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>

#include "effects/effect_texts.h"
#include "texts.h"

namespace vey::effects {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

// A lost X connection must not end the engine: Xlib's default handlers exit.
int ignore_io_error(Display*) { return 0; }
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

KeyPresser::KeyPresser(std::string display, Log log) : display_name_(std::move(display)), log_(std::move(log)) {}

KeyPresser::~KeyPresser() {
  release_all();
  if (display_) XCloseDisplay(as_display(display_));
}

bool KeyPresser::connect() {
  if (display_) return true;
  std::string name = display_name_;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    name = env ? env : "";
  }
  Display* display = name.empty() ? nullptr : XOpenDisplay(name.c_str());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (display && !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    display = nullptr;
  }
  if (!display) {
    if (!unavailable_logged_) log_(std::string(texts::kLogKeysUnavailable));
    unavailable_logged_ = true;
    return false;
  }
  XSetErrorHandler(ignore_error);
  XSetIOErrorHandler(ignore_io_error);
  display_ = display;
  unavailable_logged_ = false;
  return true;
}

unsigned KeyPresser::keycode(const std::string& keysym_name) {
  const KeySym keysym = XStringToKeysym(keysym_name.c_str());
  if (keysym == NoSymbol) return 0;
  return XKeysymToKeycode(as_display(display_), keysym);
}

bool KeyPresser::down(const std::string& keysym) {
  if (!connect()) return false;
  const unsigned code = keycode(keysym);
  if (code == 0) {
    if (missing_logged_ != keysym) log_(texts::fill(texts::kLogKeyNotOnKeyboard, {keysym}));
    missing_logged_ = keysym;
    return false;
  }
  XTestFakeKeyEvent(as_display(display_), code, True, CurrentTime);
  // Wait until the server has taken the press: the hold is counted from
  // here, so a busy X server cannot shorten how long the game sees the key.
  XSync(as_display(display_), False);
  held_.push_back(code);
  return true;
}

void KeyPresser::up(const std::string& keysym) {
  if (!display_) return;
  const unsigned code = keycode(keysym);
  const auto found = std::ranges::find(held_, code);
  if (code == 0 || found == held_.end()) return;
  held_.erase(found);
  // The same key pressed twice (two rows, or one row twice) stays down until
  // its last press ends.
  if (std::ranges::find(held_, code) != held_.end()) return;
  XTestFakeKeyEvent(as_display(display_), code, False, CurrentTime);
  XFlush(as_display(display_));
}

void KeyPresser::release_all() {
  if (!display_) return;
  std::ranges::sort(held_);
  const auto [first, last] = std::ranges::unique(held_);
  held_.erase(first, last);
  for (unsigned code : held_) XTestFakeKeyEvent(as_display(display_), code, False, CurrentTime);
  held_.clear();
  XFlush(as_display(display_));
}

}  // namespace vey::effects
