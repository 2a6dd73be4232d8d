#pragma once
// Which window may hand which work to the engine or open windows. Every studio
// window runs the same front end, so the shell decides by the calling window's
// label, taken natively, never from the page.
#include <expected>
#include <string>
#include <string_view>

namespace brindle {

// Allowed, or "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre.".
std::expected<void, std::string> authorize_window(std::string_view label, std::string_view scope,
                                                  std::string_view action);

}  // namespace brindle
