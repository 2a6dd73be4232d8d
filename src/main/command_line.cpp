/*
 * Builds the texts printed on the command line and decides from the arguments whether help was
 * asked for. It also judges a self-test report: failed_report_parts walks the JSON tree and lists
 * where errors sit, and smoke_end_line turns such a list into the closing sentence. The functions
 * return strings and print nothing themselves.
 */
#include "main/command_line.h"

namespace brindle {

namespace {

// Width of the name column, counting the two spaces of indent.
constexpr std::size_t kColumn = 32;

// "--help" has 6 characters, so 24 spaces follow and the text starts after 32. A name of 30 or
// more gets a single space; testing the size first keeps the unsigned subtraction from wrapping.
// An empty name gives a continuation line.
void add_row(std::string& out, std::string_view name, std::string_view text) {
  out += "  ";
  out += name;
  out.append(name.size() + 2 < kColumn ? kColumn - 2 - name.size() : 1, ' ');
  out += text;
  out += '\n';
}

std::string shown_program(std::string_view program) {
  return program.empty() ? std::string("brindle") : std::string(program);
}

}  // namespace

// "--smoke-test --help" is false, since --help is taken as the report path, while "--smoke-test r
// --help" is true. A second --smoke-test takes no path, so a --help right after it counts. The
// scan starts at 1 to skip the program path.
bool help_requested(const ArgList& args) {
  bool after_smoke_test = false;
  bool report_taken = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (after_smoke_test) {
      // The report path, whatever it looks like.
      after_smoke_test = false;
      continue;
    }
    if (args[i] == "--smoke-test" && !report_taken) {
      after_smoke_test = true;
      report_taken = true;
      continue;
    }
    if (args[i] == "--help") return true;
  }
  return false;
}

std::string help_text(std::string_view program) {
  const std::string name = shown_program(program);
  std::string out;
  out += "Usage: " + name + " [--smoke-test REPORT [SELF-TEST SWITCHES...]]\n\n";
  out += "Brindle, the desktop studio for live streamers. Without switches it opens the studio.\n";
  out += "It needs a graphical session; without one, run it under a virtual display: xvfb-run -a " + name + "\n\n";
  add_row(out, "--help", "Print this help and exit.");
  add_row(out, "--smoke-test REPORT", "Play the self-test, write its JSON report to REPORT and close;");
  add_row(out, "", "a last line tells the report's path and whether it passed.");
  out += "\nSelf-test switches (they act only with --smoke-test):\n";
  add_row(out, "--smoke-small", "Open the windows at small, fixed sizes (main at 900 × 660).");
  add_row(out, "--smoke-updates", "Let the updater use the local test feed named in the file");
  add_row(out, "", "beside REPORT with the extension update.json, over plain HTTP.");
  add_row(out, "--smoke-updates-install", "Allow a downloaded test update to be installed.");
  add_row(out, "--smoke-hold", "Keep the studio open once the report is written.");
  out += "\nScenario switches (the first one in this order is played; none plays \"live\"):\n";
  // These rows come from the switch table itself, so a scenario added there appears in the help
  // too.
  for (const auto& [flag, page] : smoke_page_switches()) add_row(out, flag, "the scenario \"" + std::string(page) + "\"");
  return out;
}

std::string no_display_sentence(std::string_view program) {
  return "Brindle needs a graphical session and no display could be opened (check DISPLAY or WAYLAND_DISPLAY); "
         "to run it without one, start it under a virtual display: xvfb-run -a " +
         shown_program(program);
}

namespace {

// A failed check is an object whose "error" member holds its text; a
// scenario records its failures wherever its result nests them (a window's
// payload, one element of a list of tries), so the whole tree is searched.
bool holds_failure(const nlohmann::json& value) {
  // Only null and false mean no error; an empty string still counts as a failure.
  const auto error = value.find("error");
  return error != value.end() && !error->is_null() && *error != false;
}

// Depth first, an object before its members. For {"viewers": {"windows": [{}, {"error": "x"}]}}
// the path grows from "viewers" to "viewers.windows" to "viewers.windows[1]", which is recorded.
// Whatever lies under "error" is not searched, so one failure is not listed twice.
void collect_failures(const nlohmann::json& value, const std::string& where, std::vector<std::string>& out) {
  if (value.is_object()) {
    if (holds_failure(value)) out.push_back(where.empty() ? "report" : where);
    for (const auto& [key, member] : value.items()) {
      if (key == "error") continue;
      collect_failures(member, where.empty() ? key : where + "." + key, out);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      collect_failures(value[i], where + "[" + std::to_string(i) + "]", out);
  }
}

}  // namespace

std::vector<std::string> failed_report_parts(const nlohmann::json& report) {
  std::vector<std::string> out;
  collect_failures(report, "", out);
  return out;
}

// An absent list and an empty one differ: the first means no report, the second a pass. Failures
// "a" and "b" read "(a, b)".
std::string smoke_end_line(std::string_view report_path, const std::optional<std::vector<std::string>>& failures) {
  const std::string path(report_path);
  if (!failures) return "Self-test ended without writing its report: " + path;
  if (failures->empty()) return "Self-test passed; report: " + path;
  std::string parts;
  for (const auto& part : *failures) {
    if (!parts.empty()) parts += ", ";
    parts += part;
  }
  return "Self-test failed (" + parts + "); report: " + path;
}

}  // namespace brindle
