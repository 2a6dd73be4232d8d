/*
 * Turns the process's command line into a list of arguments and answers questions about it from
 * two fixed tables. process_arguments asks the installed source afresh on each call, and
 * has_switch goes through it; the functions that take an ArgList work only on the list they are
 * given. The source is the one piece of state that changes here, and its mutex guards it. Both
 * tables are walked in their own order, so the order of the arguments changes neither the page nor
 * the fixtures.
 */
#include "main/switches.h"

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

namespace brindle {

namespace {

// Each NUL ends one argument, so empty arguments are kept: "a", NUL, NUL, "b", NUL gives "a", ""
// and "b".
ArgList read_proc_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ArgList args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next argument.
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last argument that has no NUL after it.
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

std::mutex source_mutex;
// A local static is built on first use, so the source is ready even for a caller that runs during
// static initialisation. Callers hold source_mutex while they use the reference.
std::function<ArgList()>& source() {
  static std::function<ArgList()> fn = read_proc_cmdline;
  return fn;
}

struct PageSwitch {
  std::string_view flag;
  std::string_view page;
};

// Order is priority: the first switch present wins.
constexpr std::array<PageSwitch, 30> kPageSwitches{{
    {"--smoke-fusion-remote", "fusion-remote"},
    {"--smoke-fusion", "fusion"},
    {"--smoke-goals", "goals"},
    {"--smoke-gifters", "gifters"},
    {"--smoke-top-gift", "top-gift"},
    {"--smoke-likes", "likes"},
    {"--smoke-confirmations", "confirmations"},
    {"--smoke-tikfinity", "tikfinity"},
    // Before the interactions overlay's own switch, which its road also
    // passes so that the PNG export writes beside the report.
    {"--smoke-gifts-road", "gifts-road"},
    {"--smoke-linked-gifts", "linked-gifts"},
    {"--smoke-gifts-overlay", "interactions-overlay"},
    {"--smoke-local-voices", "local-voices"},
    {"--smoke-tts", "tts-chat"},
    {"--smoke-simulation", "simulation"},
    {"--smoke-interaction-autosave", "interaction-autosave"},
    {"--smoke-statistics", "statistics"},
    {"--smoke-localization", "localization"},
    {"--smoke-native-rules", "native-rules"},
    {"--smoke-profile-import", "profile-import"},
    {"--smoke-follows", "follows"},
    {"--smoke-cards", "cards"},
    {"--smoke-viewers", "viewers"},
    {"--smoke-journal", "journal"},
    {"--smoke-gifts", "gifts"},
    {"--smoke-game-profiles", "game-profiles"},
    {"--smoke-resume", "resume"},
    {"--smoke-settings", "settings"},
    {"--smoke-account", "account"},
    {"--smoke-interactions", "interactions"},
    {"--smoke-overlay-road", "overlay-road"},
}};

// Either flag turns on the engine argument; an empty flag is an unused slot.
struct FixtureSwitch {
  std::array<std::string_view, 2> flags;
  std::string_view engine_arg;
};

constexpr std::array<FixtureSwitch, 10> kFixtureSwitches{{
    {{"--smoke-viewers", ""}, "--viewer-fixture"},
    {{"--smoke-linked-gifts", ""}, "--dynamic-gifts-fixture"},
    {{"--smoke-cards", ""}, "--cards-fixture"},
    {{"--smoke-follows", ""}, "--follows-fixture"},
    {{"--smoke-top-gift", ""}, "--top-gift-fixture"},
    {{"--smoke-likes", ""}, "--likes-fixture"},
    {{"--smoke-goals", ""}, "--goals-fixture"},
    {{"--smoke-gifters", ""}, "--gifters-fixture"},
    {{"--smoke-fusion", "--smoke-fusion-remote"}, "--fusion-fixture"},
    // "connect" plays the loopback feed as the streamer's live.
    {{"--smoke-live-feed", ""}, "--live-feed-fixture"},
}};

}  // namespace

void set_argument_source(std::function<ArgList()> fn) {
  std::lock_guard lock(source_mutex);
  // An empty function puts the default reader back.
  source() = fn ? std::move(fn) : std::function<ArgList()>(read_proc_cmdline);
}

ArgList process_arguments() {
  std::function<ArgList()> fn;
  {
    std::lock_guard lock(source_mutex);
    // Copied under the lock but called outside it, so a source may itself call set_argument_source
    // without deadlock.
    fn = source();
  }
  return fn();
}

bool has_switch_in(const ArgList& args, std::string_view name) {
  for (const auto& arg : args)
    if (arg == name) return true;
  return false;
}

bool has_switch(std::string_view name) { return has_switch_in(process_arguments(), name); }

std::optional<std::string> smoke_report_from(const ArgList& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--smoke-test") {
      // Taken as it stands, even if it looks like a switch: "--smoke-test --smoke-hold" gives
      // "--smoke-hold" as the report. Only the first "--smoke-test" counts; when nothing follows
      // it there is no report.
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// With both "--smoke-gifts-overlay" and "--smoke-gifts-road" present, in whichever order, the
// answer is "gifts-road", which stands first in the table. No known switch gives "live".
std::string smoke_page_for(const ArgList& args, bool self_test) {
  if (!self_test) return "live";
  for (const auto& entry : kPageSwitches)
    if (has_switch_in(args, entry.flag)) return std::string(entry.page);
  return "live";
}

// The views point at string literals, so they stay valid after the call.
std::vector<std::pair<std::string_view, std::string_view>> smoke_page_switches() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& entry : kPageSwitches) out.emplace_back(entry.flag, entry.page);
  return out;
}

// `extension` comes without its dot. For "/tmp/run.json" and "png", the name starts at 5 and the
// dot is at 8, so "/tmp/run" is kept and the result is "/tmp/run.png".
std::string derived_path(std::string_view report, std::string_view extension) {
  // Only the file name's own dot counts: "/a.b/report" has no extension.
  auto slash = report.find_last_of('/');
  auto name_start = slash == std::string_view::npos ? 0 : slash + 1;
  auto dot = report.find_last_of('.');
  std::string out;
  // A leading dot (".report") names a hidden file, not an extension.
  if (dot != std::string_view::npos && dot > name_start) {
    out.assign(report.substr(0, dot));
  } else {
    out.assign(report);
  }
  out += '.';
  out += extension;
  return out;
}

std::vector<std::string> engine_fixture_switches(const ArgList& args) {
  std::vector<std::string> out;
  for (const auto& entry : kFixtureSwitches) {
    // One flag per entry is enough and both still add the argument once: "--smoke-fusion" with
    // "--smoke-fusion-remote" gives a single "--fusion-fixture". Without the empty check below, an
    // empty argument on the command line would match the unused slots and turn on their fixtures.
    bool present = false;
    for (auto flag : entry.flags)
      if (!flag.empty() && has_switch_in(args, flag)) present = true;
    if (present) out.emplace_back(entry.engine_arg);
  }
  return out;
}

}  // namespace brindle
