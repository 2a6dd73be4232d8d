// Key presses of the interaction rows reach the window in the foreground.
// Runs on a private X display (tools/with-display.sh, as CTest starts it):
// the test opens a window, takes the focus and reads what arrives.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "effects/key_press.h"
#include "effects/runner.h"
#include "key_names.h"

namespace vey::effects {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 15s;

// The next event of one of the given types, or nullopt after the deadline.
std::optional<XEvent> next_event(Display* display, std::initializer_list<int> types) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      ::poll(&fd, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    for (int type : types) {
      if (event.type == type) return event;
    }
  }
  return std::nullopt;
}

class FocusedWindow {
 public:
  FocusedWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display_, window_);
    ready_ = next_event(display_, {MapNotify}).has_value();
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    ready_ = ready_ && next_event(display_, {FocusIn}).has_value();
  }
  ~FocusedWindow() {
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ && ready_; }
  Display* display() const { return display_; }
  unsigned keycode(const char* keysym) const { return XKeysymToKeycode(display_, XStringToKeysym(keysym)); }

 private:
  Display* display_;
  Window window_ = 0;
  bool ready_ = false;
};

class Journal {
 public:
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(EffectKeys, APressReachesTheFocusedWindowAndIsHeld) {
  FocusedWindow window;
  ASSERT_TRUE(window.ready()) << "needs an X display: run it through tools/with-display.sh";
  Journal journal;
  Runner runner({.audio_sink = "fakesink"}, journal.sink());
  ASSERT_TRUE(runner.submit({.key = KeyJob{"j", 150ms}}));
  const auto press = next_event(window.display(), {KeyPress});
  ASSERT_TRUE(press);
  EXPECT_EQ(press->xkey.keycode, window.keycode("j"));
  const auto release = next_event(window.display(), {KeyRelease});
  ASSERT_TRUE(release);
  EXPECT_EQ(release->xkey.keycode, window.keycode("j"));
  EXPECT_GE(release->xkey.time - press->xkey.time, 150u) << "held as long as the row says";

  // Names a row carries, pressed in the order they were triggered.
  const char* names[] = {"space", "Up", "f5", "7", "enter"};
  for (const char* name : names) ASSERT_TRUE(runner.submit({.key = KeyJob{*keysym_for_key_name(name), 0ms}})) << name;
  for (const char* name : names) {
    const auto event = next_event(window.display(), {KeyPress});
    ASSERT_TRUE(event) << name;
    EXPECT_EQ(event->xkey.keycode, window.keycode(keysym_for_key_name(name)->c_str())) << name;
  }
  EXPECT_TRUE(journal.lines().empty());
}

// Firings of one row (or of rows that share a key) each reach the game as a
// press of their own, in order, each held at least as long as a game that
// reads its keys once per frame needs to see it, with the key up in between.
TEST(EffectKeys, EachFiringIsAPressOfItsOwnLongEnoughForAFrame) {
  FocusedWindow window;
  ASSERT_TRUE(window.ready());
  Journal journal;
  Runner runner({.audio_sink = "fakesink"}, journal.sink());
  struct Case {
    const char* keysym;
    std::chrono::milliseconds hold;
    int firings;
  };
  // A zero hold, a hold shorter than a frame at 30 images a second, a row's own hold.
  for (const Case& c : {Case{"a", 0ms, 3}, Case{"b", 10ms, 2}, Case{"c", 120ms, 3}}) {
    for (int n = 0; n < c.firings; ++n) ASSERT_TRUE(runner.submit({.key = KeyJob{c.keysym, c.hold}}));
    const unsigned code = window.keycode(c.keysym);
    std::optional<Time> last_release;
    for (int n = 0; n < c.firings; ++n) {
      const auto press = next_event(window.display(), {KeyPress, KeyRelease});
      ASSERT_TRUE(press) << c.keysym << " press " << n;
      ASSERT_EQ(press->type, KeyPress) << c.keysym << ": a press " << n << " before its release";
      EXPECT_EQ(press->xkey.keycode, code);
      if (last_release) EXPECT_GE(press->xkey.time, *last_release);
      const auto release = next_event(window.display(), {KeyPress, KeyRelease});
      ASSERT_TRUE(release) << c.keysym << " release " << n;
      ASSERT_EQ(release->type, KeyRelease) << c.keysym << ": firing " << n << " merged with the next one";
      EXPECT_EQ(release->xkey.keycode, code);
      const auto held = release->xkey.time - press->xkey.time;
      EXPECT_GE(held, 34u) << c.keysym << ": shorter than one frame at 30 images a second";
      EXPECT_GE(held, static_cast<unsigned long>(c.hold.count())) << c.keysym;
      last_release = release->xkey.time;
    }
  }
  EXPECT_TRUE(journal.lines().empty());
}

TEST(EffectKeys, StopLetsGoOfAHeldKey) {
  FocusedWindow window;
  ASSERT_TRUE(window.ready());
  Journal journal;
  Runner runner({.audio_sink = "fakesink"}, journal.sink());
  ASSERT_TRUE(runner.submit({.key = KeyJob{"k", std::chrono::milliseconds(60'000)}}));
  ASSERT_TRUE(next_event(window.display(), {KeyPress}));
  runner.stop();
  const auto release = next_event(window.display(), {KeyRelease});
  ASSERT_TRUE(release) << "released long before its minute";
  EXPECT_EQ(release->xkey.keycode, window.keycode("k"));
}

TEST(EffectKeys, WithoutAnXDisplayTheJournalSaysSoOnce) {
  Journal journal;
  KeyPresser keys(":4242", journal.sink());
  EXPECT_FALSE(keys.down("j"));
  EXPECT_FALSE(keys.down("k"));
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"Touches indisponibles : aucun affichage X accessible (session "
                                                       "Wayland ?). Les actions clavier sont ignorées."}));
}

}  // namespace
}  // namespace vey::effects
