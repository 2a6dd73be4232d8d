/*
 * Holds the engine's French messages as compile-time constants and fills their numbered slots. The
 * constants are views over literals, so they stay valid for the whole run and cost no allocation.
 * A text with slots goes through fill, with its values in slot order from {0}, and comes back as a
 * new string; a text without slots can be used as it is.
 */
#pragma once
// Every text the engine shows to the streamer, in one place. The front end
// translates them by exact key (slots "{0}"… are matched as patterns), so a
// change here must be mirrored in both dictionaries.
#include <initializer_list>
#include <string>
#include <string_view>

namespace vey::texts {

// Service states (snapshot "states").
inline constexpr std::string_view kTiktokIdle = "Non connecté";
// The curly apostrophe belongs to the exact key, as does the one-character ellipsis in the texts
// below. Typing a straight quote or three dots instead makes a different key.
inline constexpr std::string_view kTiktokConnected = "Live connecté : statistiques en cours d’enregistrement.";
// Same words as kTiktokIdle, so both share one key; rewording only one of them creates a second.
inline constexpr std::string_view kWebsocketIdle = "Non connecté";
inline constexpr std::string_view kWebsocketConnecting = "Connexion au flux de simulation…";
inline constexpr std::string_view kWebsocketWaiting = "En attente du serveur de simulation…";
inline constexpr std::string_view kWebsocketConnected = "Flux de simulation connecté";
// The state names no account; kLogLiveReconnecting is the log line that does.
inline constexpr std::string_view kTiktokReconnecting = "Connexion au live perdue, nouvelle tentative…";
inline constexpr std::string_view kTiktokEnded = "Live terminé";
// The text already holds the @, so the value is the bare account name; a value of "@demo" would
// show as "@@demo".
inline constexpr std::string_view kTiktokOffline = "Aucun live en cours sur @{0}.";
inline constexpr std::string_view kTiktokNotFound = "Compte TikTok @{0} introuvable.";
inline constexpr std::string_view kTiktokPrivate = "Le live de @{0} est privé : il ne peut pas être suivi.";
// The smallest Node.js version is written in the sentence itself and has to be changed by hand if
// the requirement moves.
inline constexpr std::string_view kRelayMissing =
    "Relais TikTok introuvable : réinstalle le studio, ou indique une commande Node.js 20 ou plus récente.";
inline constexpr std::string_view kRelayPortTaken =
    "Le port de {0} est déjà utilisé : ferme le programme qui l’occupe ou change l’adresse WebSocket.";
// fill takes text only, so a numeric code must be turned into a string first.
inline constexpr std::string_view kRelayStopped = "Le relais TikTok s’est arrêté de façon inattendue (code {0}).";
inline constexpr std::string_view kWebsocketRelayStarting = "Démarrage du relais TikTok…";
inline constexpr std::string_view kWebsocketRelayConnecting = "Connexion au relais {0}…";
inline constexpr std::string_view kWebsocketRelayConnected = "Relais TikTok connecté";
inline constexpr std::string_view kWebsocketRelayWaiting = "En attente du relais TikTok…";
// Short form without a code; kRelayStopped is the one that carries it.
inline constexpr std::string_view kWebsocketRelayFailed = "Relais TikTok arrêté";
// Feminine, to agree with the API, and so a separate key from kTiktokIdle, one letter apart.
inline constexpr std::string_view kApiIdle = "Non connectée";
inline constexpr std::string_view kApiDisabled = "Envoi des interactions désactivé";

// Sign-in messages (snapshot "auth").
inline constexpr std::string_view kAuthSignedOut = "Connecte ton compte TikTok.";
inline constexpr std::string_view kAuthConnecting = "Termine la connexion dans ton navigateur.";
inline constexpr std::string_view kAuthDenied = "Connexion TikTok refusée. Réessaie quand tu veux.";
inline constexpr std::string_view kAuthTimedOut = "La connexion TikTok a pris trop de temps. Réessaie.";
inline constexpr std::string_view kAuthConnected = "Compte TikTok vérifié.";
inline constexpr std::string_view kAuthVerifying = "Vérification de ton compte TikTok…";
// Not the same case as kAuthDenied: there the connection was refused, here the account was not
// confirmed. The log keeps the same split with kLogAuthDenied and kLogAuthRefused.
inline constexpr std::string_view kAuthRefused = "TikTok n’a pas confirmé ton compte. Réessaie.";
inline constexpr std::string_view kAuthExpired = "Ta session TikTok a expiré. Reconnecte-toi.";
// Tells the streamer that a new attempt is already under way, while kAuthUnverified asks them to
// try again later. Choose by whether the engine retries on its own.
inline constexpr std::string_view kAuthServerDown =
    "Serveur de vérification indisponible. Nouvel essai en cours.";
inline constexpr std::string_view kAuthUnverified =
    "Autorisation reçue, mais la vérification du compte est indisponible. Réessaie plus tard.";

// Automatic connection (snapshot "auto_connect").
inline constexpr std::string_view kAutoAccount = "Connecte ton compte TikTok pour activer la surveillance.";
inline constexpr std::string_view kAutoDisabled = "Connexion automatique désactivée.";
// Quotes the label of the button that resumes watching, so the two must be renamed together.
inline constexpr std::string_view kAutoPaused = "Surveillance en pause. Clique sur Reprendre pour la relancer.";
// Watching is suspended here by the simulation, unlike kAutoPaused, where the streamer is told to
// resume it by hand.
inline constexpr std::string_view kAutoSimulation = "Surveillance suspendue pendant la simulation.";
inline constexpr std::string_view kAutoWatching = "Surveillance active : ton live sera détecté dès qu’il commence.";
inline constexpr std::string_view kAutoLive = "Live détecté : connexion automatique établie.";

// Session log lines.
inline constexpr std::string_view kLogStarted = "Moteur démarré.";
inline constexpr std::string_view kLogSettingsSaved = "Réglages enregistrés.";
inline constexpr std::string_view kLogConnecting = "Connexion au live de @{0}…";
inline constexpr std::string_view kLogLiveConnected = "Connecté au live de @{0}.";
inline constexpr std::string_view kLogLiveReconnecting = "Connexion au live de @{0} perdue, nouvelle tentative en cours.";
inline constexpr std::string_view kLogRelayStarted = "Relais TikTok lancé sur {0}.";
// Only the prefix is fixed; everything after the colon is the value as given.
inline constexpr std::string_view kLogRelaySays = "Relais TikTok : {0}";
inline constexpr std::string_view kLogRelayUnresponsive = "Le relais TikTok ne répond plus : il est relancé.";
// The account comes first and the reason second: "demo" and "délai dépassé" give "Connexion au
// live de @demo impossible : délai dépassé".
inline constexpr std::string_view kLogLiveFailed = "Connexion au live de @{0} impossible : {1}";
inline constexpr std::string_view kLogDisconnected = "Déconnecté / live terminé";
inline constexpr std::string_view kLogWatchPaused = "Surveillance automatique en pause.";
// Only the account is a slot. The 10 seconds are plain words, so a change of the watch interval
// must be made here too.
inline constexpr std::string_view kLogWatching = "Surveillance automatique : recherche du live de @{0} toutes les 10 secondes.";
inline constexpr std::string_view kLogSimulationOn = "Mode simulation activé : connexion TikTok suspendue.";
inline constexpr std::string_view kLogSimulationOff = "Mode simulation désactivé.";
inline constexpr std::string_view kLogFeedConnecting = "Connexion au flux de simulation {0}…";
inline constexpr std::string_view kLogFeedConnected = "Connecté au flux de simulation {0}.";
inline constexpr std::string_view kLogFeedUnreachable =
    "Serveur de simulation injoignable ({0}), nouvelle tentative en cours.";
inline constexpr std::string_view kLogFeedLost = "Flux de simulation interrompu, reconnexion en cours.";
inline constexpr std::string_view kLogChat = "Message de @{0} : {1}";
inline constexpr std::string_view kLogFollow = "Nouveau follow de @{0}";
// Sender, gift, then count: "demo", "Rose" and "5" give "Cadeau de @demo : Rose × 5". The sign
// before the count is the multiplication sign, not the letter x.
inline constexpr std::string_view kLogGift = "Cadeau de @{0} : {1} × {2}";
inline constexpr std::string_view kLogShare = "Partage du live par @{0}";
inline constexpr std::string_view kLogJoin = "Arrivée de @{0}";
// The quotation marks around the profile are already in the text, so pass the bare name.
inline constexpr std::string_view kLogInteraction = "Action déclenchée : profil « {0} », action {1}";
inline constexpr std::string_view kLogAuthLink = "Lien de connexion TikTok préparé.";
inline constexpr std::string_view kLogAuthCancelled = "Connexion TikTok annulée.";
inline constexpr std::string_view kLogAuthLogout = "Compte TikTok déconnecté.";
inline constexpr std::string_view kLogAuthDenied = "Connexion TikTok refusée dans le navigateur.";
// Has no slot, so the token that came back is not written into this line.
inline constexpr std::string_view kLogAuthBadState =
    "Retour de connexion TikTok ignoré : jeton de sécurité inattendu.";
inline constexpr std::string_view kLogAuthUnverified =
    "Autorisation TikTok reçue, mais la vérification du compte est indisponible.";
inline constexpr std::string_view kLogAuthTimedOut = "Délai de connexion TikTok dépassé.";
inline constexpr std::string_view kLogAuthVerified = "Compte TikTok vérifié : @{0}.";
inline constexpr std::string_view kLogAuthRefused = "Vérification du compte TikTok refusée.";
inline constexpr std::string_view kLogAuthReplayed = "Retour de connexion TikTok refusé : code déjà utilisé.";
inline constexpr std::string_view kLogAuthExpired = "Session TikTok expirée : reconnexion nécessaire.";
// The unit is in the text, so the value is a plain number of seconds: "30" ends the line with
// "dans 30 s."
inline constexpr std::string_view kLogAuthRefreshLater =
    "Renouvellement de la session TikTok impossible pour l’instant : nouvel essai dans {0} s.";
inline constexpr std::string_view kLogAuthRevoked = "Accès TikTok révoqué.";
// Says that the revocation could not be confirmed, which leaves open whether the access still
// exists.
inline constexpr std::string_view kLogAuthRevokeFailed = "La révocation de l’accès TikTok n’a pas pu être confirmée.";
inline constexpr std::string_view kLogTtsOn = "Lecture vocale du chat activée.";
inline constexpr std::string_view kLogTtsOff = "Lecture vocale du chat désactivée.";
inline constexpr std::string_view kLogFileUnreadable =
    "Fichier {0} illisible : une copie a été mise de côté et les valeurs par défaut sont utilisées.";
// Unlike kLogFileUnreadable, it speaks of the link itself being set aside and makes no mention of
// default values.
inline constexpr std::string_view kLogFileLink =
    "Fichier {0} remplacé par un lien : le lien a été mis de côté sans être suivi.";
// The full stop follows the slot, so a reason that ends with its own would show two.
inline constexpr std::string_view kLogSaveFailed = "Enregistrement impossible : {0}.";
inline constexpr std::string_view kLogConfigUnavailable =
    "Dossier de configuration inaccessible : les réglages ne seront pas conservés.";

// Error replies (text; the code travels beside it).
inline constexpr std::string_view kErrUnknownOperation = "Opération inconnue du moteur.";
inline constexpr std::string_view kErrInvalidRequest = "Commande invalide.";
// Sent with the code INVALID_DATA, for instance when a statistics query names a session id that is
// too long or not a string.
inline constexpr std::string_view kErrInvalidData = "Données de commande invalides.";
inline constexpr std::string_view kErrProtocol = "Version du protocole non prise en charge.";
inline constexpr std::string_view kErrTooDeep = "Commande trop imbriquée.";
// Spells out the accepted characters, so it must change together with the check that refuses a
// name.
inline constexpr std::string_view kErrUsername =
    "Pseudo TikTok invalide : lettres, chiffres, points et tirets bas uniquement.";
inline constexpr std::string_view kErrWsUrl = "Adresse WebSocket invalide : elle doit commencer par ws:// ou wss://.";
inline constexpr std::string_view kErrApiUrl = "Adresse de l’API invalide : elle doit commencer par https://.";
inline constexpr std::string_view kErrNodeBin = "Commande Node.js invalide.";
inline constexpr std::string_view kErrSwitch = "Réglage invalide : {0} doit être activé ou désactivé.";
inline constexpr std::string_view kErrSimulationActive = "Arrête la simulation avant de te connecter au live TikTok.";
inline constexpr std::string_view kErrNoUsername = "Connecte ton compte TikTok avant de lancer le live.";
// The three local names listed here appear again in kErrSimulationUrl; a change to one list
// belongs in both.
inline constexpr std::string_view kErrLiveUrl =
    "Le relais du live doit utiliser une adresse ws:// locale (127.0.0.1, ::1 ou localhost).";
inline constexpr std::string_view kErrSimulationUrl =
    "Le flux de simulation doit utiliser une adresse ws:// locale (127.0.0.1, ::1 ou localhost).";
// The quoted field name and the values true and false are words of the command itself, so they
// stay as they are in a translation.
inline constexpr std::string_view kErrEnabledFlag = "Paramètre « enabled » invalide : il doit valoir true ou false.";
inline constexpr std::string_view kErrSignInUnavailable = "Impossible de préparer la connexion TikTok. Réessaie.";
// Goes with the code UNKNOWN_ACTION when a statistics request asks for anything but a query.
inline constexpr std::string_view kErrStatisticsAction = "Action de statistiques inconnue.";
// Covers every fault in a statistics period: a date that cannot be read, an end that is not after
// the start, or boundaries that do not rise or do not match the period.
inline constexpr std::string_view kErrStatisticsPeriod = "Période de statistiques invalide.";
inline constexpr std::string_view kErrInternal = "Erreur interne du moteur. Réessaie.";
inline constexpr std::string_view kErrReplyTooLarge = "Réponse du moteur trop volumineuse.";
inline constexpr std::string_view kDiagnosticTooLarge = "Message du moteur trop volumineux : il a été ignoré.";

// Name of the profile a new installation starts with.
inline constexpr std::string_view kDefaultProfileName = "Profil par défaut";

// Page shown in the browser after TikTok sends the streamer back.
inline constexpr std::string_view kCallbackPage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Brindle</title>"
    "<p>Tu peux fermer cette page et revenir dans Brindle.</p></html>";

// Declares its character set because the sentence has accents and a curly apostrophe. It has no
// slots and loads nothing else, so it can be sent as it is.
inline constexpr std::string_view kCallbackRefusedPage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Brindle</title>"
    "<p>Ce retour de connexion n’a pas été accepté. Recommence depuis Brindle.</p></html>";

// Replaces "{0}", "{1}"… by the given values, in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  // Works on a copy, so the constant is untouched. A value without a marker in the pattern changes
  // nothing, and a marker without a value stays visible.
  std::string out(pattern);
  std::size_t slot = 0;
  for (std::string_view value : values) {
    // The number is used before it advances, so the first value looks for "{0}" and the second for
    // "{1}".
    const std::string marker = "{" + std::to_string(slot++) + "}";
    // Replaces each occurrence of the marker. The search resumes after the inserted value, so a
    // value that contains its own marker cannot loop forever. In "@{0} !" the marker is at 1;
    // "demo" gives "@demo !" and the search goes on from 5.
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + value.size())) {
      out.replace(at, marker.size(), value);
    }
  }
  return out;
}

}  // namespace vey::texts
