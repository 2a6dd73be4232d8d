#pragma once
// Every sentence the rehearsal link shows, byte for byte. Coded ones reach the
// page as "[CODE] sentence" (ipc::format_ipc_error); the others as they stand.
#include <string_view>

#include "main/texts.h"

namespace brindle::simulation::text {

// Refusals of the command's checks.
inline constexpr std::string_view forbidden = brindle::texts::simulation_forbidden;  // plain
inline constexpr std::string_view unknown_action = "Commande de simulation inconnue.";  // IPC_UNKNOWN_ACTION
inline constexpr std::string_view unknown_field = "Champ de simulation inconnu.";       // IPC_INVALID_REQUEST
inline constexpr std::string_view invalid_rates = "Débits de simulation invalides.";    // IPC_INVALID_REQUEST
inline constexpr std::string_view invalid_rate = "Débit de simulation invalide.";       // IPC_INVALID_REQUEST
// Coded when the shape is wrong, plain when the row is not in the profile.
inline constexpr std::string_view invalid_interaction = "Interaction de simulation invalide.";

// Refusals of the actions themselves (plain).
inline constexpr std::string_view closing = "Application en cours de fermeture.";
inline constexpr std::string_view not_reserved = "Démarre la simulation avant de tester une action.";
inline constexpr std::string_view profile_changed = "Le profil actif a changé. Réessaie.";

// The link to the server.
inline constexpr std::string_view unavailable = "Simulation indisponible.";           // plain
inline constexpr std::string_view line_invalid = "Commande de simulation invalide.";  // plain
inline constexpr std::string_view id_exhausted = "Relance l’application pour continuer.";  // IPC_ID
inline constexpr std::string_view busy = "La simulation est occupée. Réessaie dans un instant.";  // IPC_BUSY
inline constexpr std::string_view timeout = "La simulation n’a pas répondu dans le délai prévu.";  // IPC_TIMEOUT
inline constexpr std::string_view stopped = "La simulation s’est arrêtée.";  // IPC_STOPPED
// Written into an active state when its run ended.
inline constexpr std::string_view state_error = "La simulation Node.js s’est arrêtée.";

// The server's start (plain).
inline constexpr std::string_view start_failed = "Impossible de démarrer la simulation Node.js.";
inline constexpr std::string_view no_output = "Flux de simulation absent.";
inline constexpr std::string_view no_input = "Entrée de simulation absente.";
inline constexpr std::string_view unknown_path = "unknown path";

}  // namespace brindle::simulation::text
