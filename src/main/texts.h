#pragma once
// The shell's own user-facing sentences (the link's "[CODE] …" texts live in
// ipc/errors.h). Kept in one place, byte for byte.
#include <string_view>

namespace brindle::texts {
inline constexpr std::string_view test_off = "Test non activé";
inline constexpr std::string_view main_missing = "Fenêtre absente";
inline constexpr std::string_view unknown_tool = "Outil inconnu";
inline constexpr std::string_view unknown_test_action = "Action de test inconnue";
inline constexpr std::string_view copy_failed = "Impossible de copier le lien";
inline constexpr std::string_view simulation_forbidden = "Simulation non autorisée.";
inline constexpr std::string_view overlay_forbidden = "Action d’overlay non autorisée.";
inline constexpr std::string_view unknown_overlay = "Overlay inconnu.";
inline constexpr std::string_view update_forbidden = "Mise à jour non autorisée.";
inline constexpr std::string_view launch_failed = "Impossible de lancer Brindle";
inline constexpr std::string_view auth_link_missing = "Lien TikTok absent";
inline constexpr std::string_view auth_link_invalid = "Lien de connexion TikTok invalide.";
inline constexpr std::string_view browser_open_failed = "Impossible d’ouvrir le navigateur. Réessaie avec le bouton.";
inline constexpr std::string_view action_missing = "Action absente";
// A command that failed in an unforeseen way (an exception out of its body).
inline constexpr std::string_view internal_error = "Erreur interne du studio. Réessaie.";
inline constexpr std::string_view smoke_journal_text = "Journal smoke : message en temps réel";
}  // namespace brindle::texts
