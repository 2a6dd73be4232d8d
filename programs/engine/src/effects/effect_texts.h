/*
 * Holds the French UTF-8 wording behind the effects' journal lines, status texts and refusals as
 * compile-time views over string literals, so a view stays valid for the whole run. Slots written
 * {0} and {1} are filled by position through `texts::fill`; entries without a slot are copied into
 * a string as they stand. Because the whole string serves as the lookup key, curly apostrophes,
 * the one-character ellipsis and the slots themselves count as much as the words.
 */
#pragma once
// Every text the interaction effects show to the streamer (journal lines and
// the game link's status), in one place, like texts.h. The front end
// translates them by exact key, so a change here must be mirrored in both
// dictionaries.
#include <string_view>

namespace vey::texts {

// Journal lines of the runners.
inline constexpr std::string_view kLogKeysUnavailable =
    "Touches indisponibles : aucun affichage X accessible (session Wayland ?). Les actions clavier sont ignorées.";
// {0} takes the X keysym name. `KeyPresser::down` writes this line only when the name differs from
// the last one it reported, so a row firing repeatedly on one absent key does not flood the
// journal.
inline constexpr std::string_view kLogKeyNotOnKeyboard = "Touche « {0} » absente du clavier : action ignorée.";
inline constexpr std::string_view kLogSoundUnavailable = "Sons indisponibles : la lecture audio n’a pas pu démarrer.";
inline constexpr std::string_view kLogSoundMissing = "Son introuvable : {0}";
inline constexpr std::string_view kLogSoundFailed = "Lecture du son impossible : {0}";
inline constexpr std::string_view kLogSoundsBusy = "Trop de sons en même temps : {0} ignoré.";
inline constexpr std::string_view kLogWebhookDone = "Webhook « {0} » appelé : réponse {1}.";
inline constexpr std::string_view kLogWebhookRefused = "Webhook « {0} » : le récepteur a répondu {1}.";
inline constexpr std::string_view kLogWebhookTimeout = "Webhook « {0} » en échec : délai dépassé.";
inline constexpr std::string_view kLogWebhookUnreachable = "Webhook « {0} » en échec : récepteur injoignable.";
inline constexpr std::string_view kLogWebhookBadUrl = "Webhook « {0} » en échec : adresse invalide.";
inline constexpr std::string_view kLogWebhookError = "Webhook « {0} » en échec : erreur réseau.";
inline constexpr std::string_view kLogWebhookRedirect = "Webhook « {0} » : redirection vers un autre hôte refusée.";
inline constexpr std::string_view kLogEffectsBusy = "Trop d’actions en attente : des actions ont été ignorées.";
inline constexpr std::string_view kLogEffectsStopped = "Actions arrêtées : sons coupés, actions en attente annulées.";
inline constexpr std::string_view kLogSimulatedRowMissing =
    "Action simulée ignorée : elle ne correspond plus au profil actif.";

// The game link (interactions model "gameSync").
inline constexpr std::string_view kGameWaiting = "En attente du jeu : lance-le avec son module Brindle activé.";
// Stands for two or more compatible windows with none chosen; when there is exactly one, GameSync
// picks it by itself.
inline constexpr std::string_view kGameChoose = "Plusieurs fenêtres du jeu sont ouvertes : choisis celle à configurer.";
// Needs at least one open window, none of them compatible and none chosen before.
inline constexpr std::string_view kGameIncompatible =
    "Le jeu ouvert n’est pas compatible avec ce profil (jeu ou version différents).";
inline constexpr std::string_view kGameTargetGone = "La fenêtre de jeu choisie n’est plus ouverte.";
// Covers the idle phase as well as a configuration still waiting for its answer.
inline constexpr std::string_view kGameSending = "Configuration envoyée au jeu…";
inline constexpr std::string_view kGameApplied = "Configuration appliquée par le jeu.";
// {0} is the reason that came with the game's own answer.
inline constexpr std::string_view kGameRefused = "Le jeu a refusé la configuration : {0}";
inline constexpr std::string_view kGamePortBusy = "Lien avec le jeu indisponible : le port {0} est déjà utilisé.";
inline constexpr std::string_view kLogGameJoined = "Jeu connecté : {0} {1}.";

// Refusals of the "interactions" actions served here.
inline constexpr std::string_view kErrTestNoRow = "Action à tester invalide.";
inline constexpr std::string_view kErrTestNothing = "Cette action n’a ni touche, ni son, ni webhook à tester.";
inline constexpr std::string_view kErrNotGameProfile = "Le profil sélectionné n’est pas un profil de jeu.";
inline constexpr std::string_view kErrUnknownInstance = "Cette fenêtre de jeu n’est plus ouverte.";

}  // namespace vey::texts
