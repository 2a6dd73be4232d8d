#pragma once
// The command line is the studio's only outside configuration. Switches are
// exact, case-sensitive matches of a whole argument and are re-read from the
// operating system every time, so every part of the shell sees the same line.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle {

using ArgList = std::vector<std::string>;

// Source of the process arguments (program path first). The default reads
// /proc/self/cmdline; tests install their own.
void set_argument_source(std::function<ArgList()> source);
ArgList process_arguments();

bool has_switch(std::string_view name);
bool has_switch_in(const ArgList& args, std::string_view name);

// The argument after the first "--smoke-test", if any.
std::optional<std::string> smoke_report_from(const ArgList& args);

// The self-test scenario asked for by the page switches, in priority order.
std::string smoke_page_for(const ArgList& args, bool self_test);
// The page switches with their page names, in that priority order.
std::vector<std::pair<std::string_view, std::string_view>> smoke_page_switches();

// The report path with its extension replaced ("profile", "png", "import.json"…):
// the text after the last dot of the file name, or appended after a dot when
// the name has none.
std::string derived_path(std::string_view report, std::string_view extension);

// Engine arguments that mirror the scenario switches, in their fixed order.
std::vector<std::string> engine_fixture_switches(const ArgList& args);

}  // namespace brindle
