#pragma once
// What the program says on its command line, apart from the studio itself:
// the help text, the sentence for a start without a graphical session, and
// the one line a self-test run leaves when it ends.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/switches.h"

namespace brindle {

// True when an argument is exactly "--help", other than the program path and
// the report path that follows the first "--smoke-test".
bool help_requested(const ArgList& args);

// The switches and what they do, for `program` (as it was typed).
std::string help_text(std::string_view program);

// Printed instead of starting when no display can be opened.
std::string no_display_sentence(std::string_view program);

// Where a self-test report holds a failed check: every object, at any depth,
// whose "error" member is set (not null or false), named by its path
// ("viewers.windows[1]", "report" for the report itself), in the report's
// key order. Empty: every check passed.
std::vector<std::string> failed_report_parts(const nlohmann::json& report);

// The line printed when a self-test run ends: the report's path and whether
// it passed. `failures` is absent when no report was written.
std::string smoke_end_line(std::string_view report_path, const std::optional<std::vector<std::string>>& failures);

}  // namespace brindle
