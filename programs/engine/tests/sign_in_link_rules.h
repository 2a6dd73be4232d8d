#pragma once
// The rule set the shell applies to the sign-in link before it opens it in
// the browser, written out independently of the engine's link builder.
#include <string_view>

namespace vey::test {

// `host` is the expected sign-in host. Returns the number of the first
// failing rule (1 to 17), or 0 when the link passes them all.
int first_failing_sign_in_rule(std::string_view link, std::string_view host);

}  // namespace vey::test
