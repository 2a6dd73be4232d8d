/*
 * Holds the wording of refusals and log lines as compile-time views, which overlay_service.cpp
 * copies into a std::string beside a short refusal code. Because the sentence itself is the
 * translation key, changing even an accent or a full stop here also requires changing the matching
 * key.
 */
#pragma once
// Every text the overlay operations show to the streamer, in one place (the
// front end translates them by exact key).
#include <string_view>

namespace vey::overlays::texts {

inline constexpr std::string_view kUnknownAction = "Action d’overlay inconnue.";
inline constexpr std::string_view kInvalidData = "Données d’overlay invalides.";
inline constexpr std::string_view kNoAccount = "Connecte ton compte TikTok pour utiliser les overlays.";
// Sent when the data names a streamer other than the signed-in one.
inline constexpr std::string_view kOtherAccount = "Le compte TikTok a changé. Recharge les réglages.";
inline constexpr std::string_view kSaveFailed = "Impossible d’enregistrer les réglages de l’overlay. Réessaie.";
// Used when the publisher's reply failed without an error text of its own.
inline constexpr std::string_view kServerUnavailable =
    "Le serveur des overlays ne répond pas. Réessaie dans un instant.";
inline constexpr std::string_view kUnknownGift = "Cadeau de test inconnu.";
inline constexpr std::string_view kInvalidTestName = "Pseudo de test invalide.";
// The limit is written into the sentence, so it does not follow a change of the number elsewhere.
inline constexpr std::string_view kTooManyPictures = "Choisis au maximum 12 images différentes.";
inline constexpr std::string_view kInvalidPicture = "Image invalide. Choisis une image PNG, JPEG ou WebP.";

// The interactions overlay's publication.
inline constexpr std::string_view kGiftsUploadLost = "Envoi de la composition interrompu. Réessaie.";
inline constexpr std::string_view kGiftsTooLarge = "Composition PNG trop volumineuse.";
inline constexpr std::string_view kGiftsNotPng = "La composition envoyée n’est pas une image PNG.";

// The session log.
inline constexpr std::string_view kLogSaveFailed = "Réglages des overlays non enregistrés : {0}";

}  // namespace vey::overlays::texts
