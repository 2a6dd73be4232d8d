#pragma once
// Every text of the viewer tools and of the points API link, in one place,
// beside the engine's other texts (texts.h). The front end translates them
// by exact key, so a change here must be mirrored in both dictionaries.
#include <string_view>

namespace vey::viewers::texts {

inline constexpr std::string_view kApiDisabled = "L’API de points est désactivée dans les réglages.";
inline constexpr std::string_view kNoKey = "Aucune clé de l’API de points pour @{0}.";
inline constexpr std::string_view kStreamerInvalid = "Pseudo du streamer invalide.";
inline constexpr std::string_view kAmountFormat = "Saisis un nombre entier de points strictement positif.";
inline constexpr std::string_view kAmountRange =
    "Le montant doit être compris entre 1 et 9 223 372 036 854 775 807 points.";
inline constexpr std::string_view kBalanceOverflow =
    "Le nouveau solde dépasserait la capacité de stockage. Réduis le montant.";
inline constexpr std::string_view kCreditPending =
    "Un envoi est déjà en attente de vérification. Reprends-le ou annule-le d’abord.";
inline constexpr std::string_view kMergePending = "Une fusion est déjà en attente de vérification. Reprends-la d’abord.";
inline constexpr std::string_view kUnknownOperation = "Opération introuvable. Recharge la page.";
inline constexpr std::string_view kPlanExpired = "Aperçu de fusion expiré. Prévisualise à nouveau la fusion.";
inline constexpr std::string_view kMergeChoice = "Choix de fusion invalide.";
inline constexpr std::string_view kMergeOtherChoices =
    "Cette fusion est en attente avec d’autres choix. Reprends-la avec les mêmes choix.";
inline constexpr std::string_view kSameAccount = "Impossible de fusionner un compte avec lui-même.";
inline constexpr std::string_view kNoSuchAccount = "Aucun compte @{0} chez @{1}.";
inline constexpr std::string_view kSeveralAccounts =
    "Plusieurs comptes correspondent à @{0}. Choisis-le dans les résultats de recherche.";
inline constexpr std::string_view kStale = "Les comptes ont changé depuis l’aperçu. Prévisualise à nouveau la fusion.";
inline constexpr std::string_view kAccountNotFound = "Compte viewer introuvable.";
inline constexpr std::string_view kKeyRefused = "Clé de l’API de points refusée.";
inline constexpr std::string_view kUnreachable = "API de points injoignable. Réessaie dans un instant.";
inline constexpr std::string_view kUnexpected = "Réponse inattendue de l’API de points.";
inline constexpr std::string_view kOutcomeLost =
    "Réponse de l’API perdue : l’opération est en attente de vérification. Reprends-la avec les mêmes choix.";
inline constexpr std::string_view kPendingKeyRefused =
    "Clé de l’API de points refusée : l’opération reste en attente de vérification. Corrige la clé, puis "
    "reprends-la avec les mêmes choix.";
inline constexpr std::string_view kPendingUnexpected =
    "Réponse inattendue de l’API de points : l’opération reste en attente de vérification. Reprends-la avec les "
    "mêmes choix.";
inline constexpr std::string_view kCancelLost =
    "Réponse de l’API perdue : l’annulation n’est pas confirmée. Réessaie.";
inline constexpr std::string_view kCreditCancelled = "Cet envoi avait été annulé : les points n’ont pas été ajoutés.";
inline constexpr std::string_view kBackupNotFound = "Sauvegarde introuvable.";
inline constexpr std::string_view kBackupWrite = "Impossible d’enregistrer la sauvegarde.";
inline constexpr std::string_view kBackupNotCopied =
    "La sauvegarde est conservée sur le serveur, mais sa copie n’a pas pu être enregistrée. Télécharge-la.";
inline constexpr std::string_view kPendingWrite =
    "Impossible d’enregistrer l’opération en attente : rien n’a été envoyé.";
inline constexpr std::string_view kInvalidRequest = "Demande invalide.";
inline constexpr std::string_view kActionRefused = "Action non autorisée pour cet outil.";

// The "api" service of the snapshot.
inline constexpr std::string_view kLinkConnected = "Connectée";
inline constexpr std::string_view kLinkWaiting = "Injoignable : {0} interaction(s) en attente d’envoi";
inline constexpr std::string_view kLinkUnreachable = "API de points injoignable";
inline constexpr std::string_view kLinkNoKey = "Aucune clé de l’API de points pour @{0}";
inline constexpr std::string_view kLinkKeyRefused = "Clé de l’API de points refusée";

}  // namespace vey::viewers::texts
