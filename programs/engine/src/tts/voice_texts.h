/*
 * Gathers the fixed French sentences as compile-time views of string literals, with no logic or
 * state. The literals live for the whole run, so a view can be stored or handed to another thread
 * without copying, and `inline` gives every source that includes them the same single definition.
 * The apostrophes are the typographic ’ and not the ASCII one, which counts wherever a text is
 * matched character by character.
 */
#pragma once
// Every text the local voices show to the streamer, in one place, beside the
// engine's other texts (texts.h). The front end translates them by exact key,
// so a change here must be mirrored in both dictionaries.
#include <string_view>

namespace vey::tts::texts {

inline constexpr std::string_view kErrAction = "Action de voix locale inconnue.";
inline constexpr std::string_view kErrVoiceId = "Identifiant de voix invalide.";
inline constexpr std::string_view kErrJobId = "Identifiant de tâche vocale invalide.";
inline constexpr std::string_view kErrJobExists = "Cette tâche vocale est déjà en cours.";
// Like several others here, this text states the problem and then what to do next; both sentences
// belong to the one key.
inline constexpr std::string_view kErrVoiceUnknown = "Cette voix n’est pas dans le catalogue. Recharge la bibliothèque de voix.";
inline constexpr std::string_view kErrNotInstalled = "Cette voix n’est pas installée. Télécharge-la d’abord.";
inline constexpr std::string_view kErrInstallRunning =
    "Une installation de voix est déjà en cours. Attends qu’elle se termine.";
// Speaks of the very voice asked for, whereas kErrInstallRunning covers an install of whichever
// voice.
inline constexpr std::string_view kErrVoiceInstalling = "Cette voix est en cours d’installation.";
inline constexpr std::string_view kErrTooManyJobs = "Trop de messages en cours de génération. Réessaie dans un instant.";
inline constexpr std::string_view kErrHost = "Adresse du dépôt de voix invalide.";
inline constexpr std::string_view kErrCatalogUnreachable =
    "Catalogue des voix injoignable. Vérifie ta connexion Internet et réessaie.";
inline constexpr std::string_view kErrCatalogInvalid =
    "Catalogue des voix illisible : le dépôt a envoyé une réponse inattendue.";
// Ends with the same advice as kErrCatalogUnreachable, but the whole string is the key, so each
// needs its own translation.
inline constexpr std::string_view kErrDownload =
    "Téléchargement de la voix impossible. Vérifie ta connexion Internet et réessaie.";
inline constexpr std::string_view kErrDownloadTimeout = "Le téléchargement de la voix a pris trop de temps. Réessaie.";
// First of five refusals that open with the same words; only the part after the colon tells the
// streamer which check failed.
inline constexpr std::string_view kErrPackMismatch =
    "Pack de voix refusé : son contenu ne correspond pas au catalogue.";
inline constexpr std::string_view kErrPackCorrupt = "Pack de voix refusé : l’archive est illisible ou incomplète.";
inline constexpr std::string_view kErrPackEscape =
    "Pack de voix refusé : un fichier tente de s’écrire hors du dossier de la voix.";
inline constexpr std::string_view kErrPackLink =
    "Pack de voix refusé : les liens et les fichiers spéciaux ne sont pas acceptés.";
inline constexpr std::string_view kErrPackManifest = "Pack de voix refusé : sa description est invalide.";
inline constexpr std::string_view kErrInstallWrite =
    "Installation de la voix impossible : le dossier des voix n’est pas accessible en écriture.";
inline constexpr std::string_view kErrBuiltIn = "Cette voix fait partie du système : elle ne peut pas être supprimée.";
inline constexpr std::string_view kErrRemove = "Suppression de la voix impossible. Réessaie.";
inline constexpr std::string_view kErrRuntimeMissing = "Le moteur vocal n’est pas installé sur cet ordinateur.";
inline constexpr std::string_view kErrSynthesis = "La génération de la voix locale a échoué.";
inline constexpr std::string_view kErrTextEmpty = "Rien à lire : le texte est vide.";
// The bounds 0 and 100 are written into the sentence, so a change of the accepted range must
// change this text too.
inline constexpr std::string_view kErrSpeedPitch =
    "Vitesse ou hauteur de voix invalide : un nombre de 0 à 100 est attendu.";
inline constexpr std::string_view kErrSpeaker = "Variante de voix invalide pour cette voix.";

}  // namespace vey::tts::texts
