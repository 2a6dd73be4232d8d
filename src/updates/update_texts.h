#pragma once
// Every sentence the self-update shows the studio's user, byte for byte. The
// updates panel matches some of them to translate them, so never reword one.
#include <string_view>

#include "main/texts.h"

namespace brindle::update_texts {
inline constexpr std::string_view forbidden = texts::update_forbidden;
inline constexpr std::string_view already_running = "Une mise à jour est déjà en cours.";
inline constexpr std::string_view unknown_action = "Commande de mise à jour inconnue.";
inline constexpr std::string_view scenario_missing = "Scénario de mise à jour absent.";
inline constexpr std::string_view scenario_invalid = "Scénario invalide.";
inline constexpr std::string_view endpoint_missing = "Endpoint absent.";
inline constexpr std::string_view endpoint_invalid = "Endpoint invalide.";
inline constexpr std::string_view endpoint_not_local = "Endpoint de test invalide.";
inline constexpr std::string_view endpoint_refused = "Endpoint de test refusé.";
inline constexpr std::string_view configuration_unavailable = "Configuration de mise à jour indisponible.";
inline constexpr std::string_view check_failed = "Impossible de vérifier les mises à jour. Réessaie plus tard.";
inline constexpr std::string_view address_refused = "Adresse de téléchargement refusée.";
inline constexpr std::string_view check_first = "Vérifie les mises à jour avant de télécharger.";
inline constexpr std::string_view download_failed =
    "Téléchargement ou signature invalide. Réessaie ; aucune installation n’a été lancée.";
inline constexpr std::string_view nothing_to_install = "Mise à jour absente.";
inline constexpr std::string_view download_first = "Télécharge la mise à jour avant de l’installer.";
inline constexpr std::string_view install_disabled = "Installation désactivée dans ce scénario de test.";
inline constexpr std::string_view finish_operations = "Termine les opérations en cours avant l’installation.";

// Linux only: where the studio cannot replace its own program file.
inline constexpr std::string_view package_managed =
    "Installation automatique impossible : Brindle est géré par le gestionnaire de paquets du système. "
    "Installe la nouvelle version avec celui-ci.";
inline constexpr std::string_view folder_locked =
    "Installation automatique impossible : le dossier de Brindle n’est pas modifiable. "
    "Installe la nouvelle version manuellement.";
// The package failed its last check or could not be written after the studio
// had already shut its side processes down: it starts again as it was.
inline constexpr std::string_view install_failed =
    "Installation impossible : Brindle redémarre dans sa version actuelle.";
}  // namespace brindle::update_texts
