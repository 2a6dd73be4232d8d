/*
 * Holds the server's French sentences as string views over literals, which live as long as the
 * program, so a view can be passed on without owning or copying it. Being inline constexpr, they
 * can be included from several source files and still count as one definition each.
 */
#pragma once
// Every text the server sends, in one place.
#include <string_view>

namespace points::texts {

inline constexpr std::string_view kUnauthorized = "Clé de l’API de points refusée.";
inline constexpr std::string_view kInvalidRequest = "Requête invalide.";
// The upper bound is the largest signed 64-bit integer, the same limit parse_amount keeps; text
// and parser have to change together.
inline constexpr std::string_view kInvalidAmount =
    "Le montant doit être un nombre entier de points compris entre 1 et 9 223 372 036 854 775 807.";
inline constexpr std::string_view kNotFound = "Introuvable.";
inline constexpr std::string_view kAccountNotFound = "Compte viewer introuvable.";
inline constexpr std::string_view kConflict =
    "Cet identifiant d’opération a déjà servi pour une autre demande.";
inline constexpr std::string_view kCancelled = "Cet envoi a été annulé avant d’être effectué.";
inline constexpr std::string_view kStale = "Les comptes ont changé depuis l’aperçu. Prévisualise à nouveau la fusion.";
inline constexpr std::string_view kSameAccount = "Impossible de fusionner un compte avec lui-même.";
// Differs from the amount text: here the amount is in range but the sum is not, as when
// 9223372036854775807 is added to 120.
inline constexpr std::string_view kOverflow = "Le nouveau solde dépasserait la capacité de stockage.";
inline constexpr std::string_view kUnavailable = "Stockage indisponible. Réessaie dans un instant.";
inline constexpr std::string_view kTooLarge = "Requête trop volumineuse.";
inline constexpr std::string_view kMethod = "Méthode non autorisée.";
inline constexpr std::string_view kSignInRefused = "TikTok a refusé la vérification du compte.";
inline constexpr std::string_view kSignInUpstream = "TikTok ne répond pas. Réessaie dans un instant.";
inline constexpr std::string_view kSignInOff = "La connexion TikTok n’est pas configurée sur ce serveur.";
inline constexpr std::string_view kCodeUsed = "Ce code de connexion a déjà servi.";

}  // namespace points::texts
