/*
 * Holds French strings as compile-time constants, with no logic of its own. Callers send a text
 * without slots as it stands and pass the others to texts::fill with a list of values, where "{0}"
 * takes the first value and "{1}" the second, so renumbering a slot means reordering the values at
 * its call sites. The results become refusals, journal lines, profile names or labels. Several
 * texts spell out in digits a limit that interaction_rules.h declares as a constant; changing the
 * constant leaves the sentence as it was, so both must change together.
 */
#pragma once
// Every text of the interaction profiles, their files and the gift catalogue
// that the studio shows, in one place (the rest of the engine's texts are in
// texts.h). The front end translates them by exact key, slots "{0}"… as
// patterns, so a change here must be mirrored in both dictionaries.
#include <string_view>

namespace vey::texts {

// Requests.
inline constexpr std::string_view kErrInteractionAction = "Action d’interactions inconnue.";
// Answers duplicate, rename, delete and export when the model's selected name finds no profile, as
// after the last profile was deleted.
inline constexpr std::string_view kErrNoProfileSelected = "Aucun profil sélectionné.";
// Refuses a select request; "{0}" is the name that was asked for, and the selection stays where it
// was.
inline constexpr std::string_view kErrProfileMissing = "Profil introuvable : « {0} ».";
// The profile still exists but another one is selected now, for instance because a second window
// switched. It is tested after kErrSaveMissing, so the two cases never mix.
inline constexpr std::string_view kErrSaveNotSelected =
    "Le profil « {0} » n’est plus le profil sélectionné : ces modifications n’ont pas été enregistrées.";
// The name sent with the rows finds no profile any more, as after a deletion or a rename made in
// another window.
inline constexpr std::string_view kErrSaveMissing =
    "Le profil « {0} » n’existe plus : ces modifications n’ont pas été enregistrées.";

// Profile names.
inline constexpr std::string_view kErrNameEmpty = "Donne un nom au profil.";
// The 80 is kMaxNameLength written out.
inline constexpr std::string_view kErrNameTooLong = "Le nom du profil ne doit pas dépasser 80 caractères.";
inline constexpr std::string_view kErrNameCharacters = "Le nom du profil contient des caractères non autorisés.";
// A rename passes the profile's current name as the one to keep, so confirming a name unchanged is
// not refused with this text.
inline constexpr std::string_view kErrNameTaken = "Le profil « {0} » existe déjà. Choisis un autre nom.";

// Rows: "{0}" is the row's position, counted from 1.
inline constexpr std::string_view kErrRowsShape = "Liste d’actions invalide.";
inline constexpr std::string_view kErrRowShape = "Action {0} : action invalide.";
// Here and in the next two texts "{0}" is the limit itself, not a row's position.
inline constexpr std::string_view kErrTooManyRows = "Un profil ne peut pas dépasser {0} actions.";
inline constexpr std::string_view kErrTooManyCustomRows = "Un profil de jeu ne peut pas dépasser {0} actions personnalisées.";
inline constexpr std::string_view kErrTooManyRules = "Un profil de jeu ne peut pas dépasser {0} actions natives ajoutées.";
inline constexpr std::string_view kErrRowType = "Action {0} : événement inconnu.";
inline constexpr std::string_view kErrRowMatch = "Action {0} : le texte de correspondance ne doit pas dépasser 500 caractères.";
// This bound is for custom rows, which keep the number as text. overlay_item later reads that text
// with std::stoull, which throws on anything that is not a number, so rows must have passed the
// check before they reach it.
inline constexpr std::string_view kErrRowLikes = "Action {0} : le nombre de likes doit être un entier de 1 à 1 000 000 000.";
inline constexpr std::string_view kErrRowKey = "Action {0} : touche inconnue « {1} ». Exemples : j, space, up, f5.";
inline constexpr std::string_view kErrRowHold = "Action {0} : le maintien doit être compris entre 0 et 2 secondes.";
inline constexpr std::string_view kErrRowVolume = "Action {0} : le volume doit être compris entre 0 et 200 %.";
inline constexpr std::string_view kErrRowSound = "Action {0} : chemin du son invalide.";
inline constexpr std::string_view kErrRowText = "Action {0} : texte invalide.";
inline constexpr std::string_view kErrRowOverlay = "Action {0} : bloc d’overlay invalide.";
inline constexpr std::string_view kErrRowWebhook = "Action {0} : webhook invalide.";
inline constexpr std::string_view kErrRowWebhookName = "Action {0} : le nom du webhook ne doit pas dépasser 200 caractères.";
// The 8192 is kMaxWebhookUrl written out.
inline constexpr std::string_view kErrRowWebhookUrl =
    "Action {0} : adresse du webhook invalide : http:// ou https:// avec un nom d’hôte, sans identifiant, sans fragment, "
    "8192 caractères au plus.";
inline constexpr std::string_view kErrRowMinCoins = "Action {0} : la valeur minimale du cadeau doit être comprise entre 0 et 1 000 000 000.";
// Native rows need the effect definitions that only a game profile carries. For the same reason
// profile_from_json drops them when it has to turn a game profile into a custom one.
inline constexpr std::string_view kErrRowNativeElsewhere = "Action {0} : les actions natives sont réservées aux profils de jeu.";
inline constexpr std::string_view kErrRowNativeUnknown = "Action {0} : interaction native inconnue de ce jeu.";
inline constexpr std::string_view kErrRowNativeDuplicate = "Action {0} : interaction native du jeu en double.";
inline constexpr std::string_view kErrRowRuleId = "Action {0} : identité d’action native ajoutée invalide ou en double.";
inline constexpr std::string_view kErrRowSettings = "Action {0} : réglages de l’interaction native invalides.";
inline constexpr std::string_view kErrRowEvent = "Action {0} : événement non pris en charge par cette interaction.";
// The two numbers are kMaxGiftNames and kMaxTextLength written out.
inline constexpr std::string_view kErrRowGiftNames = "Action {0} : 100 cadeaux au plus, de 500 caractères au plus chacun.";
// The upper bound is 2^31 - 1, the largest signed 32-bit integer, and so differs from the 1 000
// 000 000 of kErrRowLikes.
inline constexpr std::string_view kErrRowNativeLikes = "Action {0} : le nombre de likes doit être un entier de 1 à 2 147 483 647.";
inline constexpr std::string_view kErrRowCooldown = "Action {0} : délai par spectateur invalide.";
inline constexpr std::string_view kErrRowParameter = "Action {0} : valeur du paramètre « {1} » non autorisée.";
// The limit behind this text is kMaxRowsBytes, 3 << 20 = 3 145 728 bytes, which is 3 when counted
// in units of 2^20 bytes.
inline constexpr std::string_view kErrProfileTooLarge =
    "Profil trop volumineux : ses actions dépassent {0} Mo. Retire des actions ou allège les réglages du jeu.";
inline constexpr std::string_view kErrNativeMissing = "Les interactions natives du jeu ne peuvent pas être supprimées.";

// Rows of the stored file that a save would refuse, set aside at start:
// {0} the profile, {1} how many, {2} where they are kept, {3} the first reason.
inline constexpr std::string_view kLogRowsSetAside =
    "Profil « {0} » : {1} action(s) mise(s) de côté au démarrage, conservée(s) dans {2}. {3}";
// Takes the place of kLogRowsSetAside when the backup folder or its file could not be written. One
// fill call serves both texts, so their four slots must keep the same meaning and order.
inline constexpr std::string_view kLogRowsSetAsideLost =
    "Profil « {0} » : {1} action(s) mise(s) de côté au démarrage, impossibles à conserver dans {2}. {3}";

// Files.
inline constexpr std::string_view kErrPath = "Chemin de fichier invalide.";
// Covers a path that is not a regular file as well as one that cannot be opened for reading.
inline constexpr std::string_view kErrSoundFile = "Son introuvable ou illisible.";
// Decided on the extension alone, in lower case and before the file is looked at: "a.MP3" passes
// this test, "a.flac" does not.
inline constexpr std::string_view kErrSoundType = "Choisis un son WAV, MP3 ou OGG.";
inline constexpr std::string_view kErrFileUnreadable = "Fichier introuvable ou illisible.";
inline constexpr std::string_view kErrFileTooLarge = "Fichier trop volumineux : un profil ne peut pas dépasser 16 Mo.";
inline constexpr std::string_view kErrFileFormat =
    "Fichier non reconnu : choisis un profil exporté par Brindle ou un export TikFinity (.tfc).";
inline constexpr std::string_view kErrFileDuplicateIds = "Profil invalide : deux actions portent la même identité.";
inline constexpr std::string_view kErrFileDuplicateNames = "Profil invalide : deux éléments portent le même nom.";
inline constexpr std::string_view kErrComplementMissing = "Fichier complémentaire du profil de jeu introuvable : {0}";
inline constexpr std::string_view kErrExportWrite = "Export impossible : le fichier n’a pas pu être écrit.";
inline constexpr std::string_view kErrExportSound = "Export impossible : le son « {0} » est introuvable.";
inline constexpr std::string_view kImportedTikfinityName = "TikFinity";
inline constexpr std::string_view kImportedProfileName = "Profil importé";
// With a name "Live" and the number 2 this gives "Live (2)".
inline constexpr std::string_view kNameWithNumber = "{0} ({1})";

// Notes of an import, shown in its review and written in the journal.
inline constexpr std::string_view kNoteSoundDropped =
    "1 son du fichier n’a pas été importé : seuls les fichiers audio rangés à côté du profil le sont.";
// The plural has a text of its own because the French verb and participle change with the count;
// the singular has its 1 written in and no slot.
inline constexpr std::string_view kNoteSoundsDropped =
    "{0} sons du fichier n’ont pas été importés : seuls les fichiers audio rangés à côté du profil le sont.";

inline constexpr std::string_view kNoteLocalWebhook =
    "1 webhook vers cet ordinateur ou le réseau local a été importé désactivé : vérifie son adresse puis active-le.";
// Plural of the text above, with the count in "{0}".
inline constexpr std::string_view kNoteLocalWebhooks =
    "{0} webhooks vers cet ordinateur ou le réseau local ont été importés désactivés : vérifie leur adresse puis "
    "active-les.";

// What is wrong in a game profile file.
inline constexpr std::string_view kGameNoEffects = "Profil de jeu invalide : liste d’effets absente ou trop longue.";
// Has no slot, since an effect without an identity has nothing to be named by.
inline constexpr std::string_view kGameEffectNoId = "Profil de jeu invalide : effet sans identité.";
inline constexpr std::string_view kGameEffectSameId = "Profil de jeu invalide : deux effets portent la même identité.";
inline constexpr std::string_view kGameEffectNoName = "Profil de jeu invalide : effet « {0} » sans nom.";
inline constexpr std::string_view kGameEffectDescription = "Profil de jeu invalide : description de l’effet « {0} » invalide.";
inline constexpr std::string_view kGameEffectEvents = "Profil de jeu invalide : événements de l’effet « {0} » invalides.";
inline constexpr std::string_view kGameEffectParameters = "Profil de jeu invalide : paramètres de l’effet « {0} » invalides.";
inline constexpr std::string_view kGameEffectParameter = "Profil de jeu invalide : paramètre de l’effet « {0} » invalide.";
inline constexpr std::string_view kGameEffectNoDefaults = "Profil de jeu invalide : valeurs par défaut de l’effet « {0} » absentes.";
inline constexpr std::string_view kGameEffectDefaults = "Profil de jeu invalide : valeurs par défaut de l’effet « {0} » invalides.";
inline constexpr std::string_view kGameNoName = "Profil de jeu invalide : nom du jeu absent.";
inline constexpr std::string_view kGameLongIdentity = "Profil de jeu invalide : version ou identité du profil trop longue.";
inline constexpr std::string_view kGameComplementName = "Profil de jeu invalide : fichier complémentaire invalide.";

// Game profile imports.
inline constexpr std::string_view kErrImportMissing = "Import introuvable ou déjà terminé. Relance l’import du fichier.";
// Sent when the mode is not "new", "merge" or "update". The pending import is kept, so the commit
// can be sent again with another mode.
inline constexpr std::string_view kErrImportMode = "Mode d’import inconnu.";
// The target must exist and have no game; a profile of the "tikfinity" kind therefore qualifies
// too.
inline constexpr std::string_view kErrMergeTarget = "Choisis un profil custom existant à fusionner.";
// Sent by both the update preview and the commit. The same game means the same game name: the
// version is not compared there, so a newer file can update an older profile.
inline constexpr std::string_view kErrUpdateTarget = "Choisis un profil existant du même jeu à mettre à jour.";
// Also sent when the review identity in the request is not that of the import's latest review.
inline constexpr std::string_view kErrReviewMissing = "Vérifie les changements avant de mettre à jour le profil.";
// The stale review is dropped as this is sent, so another commit gets kErrReviewMissing until a
// new preview has been made.
inline constexpr std::string_view kErrReviewStale =
    "Le profil a changé depuis la vérification. Vérifie à nouveau les changements.";
// "{0}" follows a full stop, so it needs a complete sentence with its own punctuation.
inline constexpr std::string_view kErrUpdateRefused = "Mise à jour impossible, rien n’a été modifié. {0}";
// The backup is written before the target is replaced, which is why this text can promise an
// unchanged profile.
inline constexpr std::string_view kErrBackupFailed = "Sauvegarde de l’ancienne version impossible : le profil n’a pas été modifié.";
// Used when the name sent with a merge is refused: game "Quest" and profile "Live" give "Quest +
// Live", which then goes through free_profile_name.
inline constexpr std::string_view kMergedName = "{0} + {1}";
inline constexpr std::string_view kReviewFieldEvent = "Événement";  // label of the trigger in a review warning

// Gift catalogue.
inline constexpr std::string_view kErrRegion = "Région de cadeaux inconnue : « {0} ».";
// A missing or null flag is accepted too; any other type gets this refusal.
inline constexpr std::string_view kErrRefreshFlag = "Paramètre « refresh » invalide : il doit valoir true ou false.";

// Overlay profiles.
inline constexpr std::string_view kOverlayActionName = "Action {0}";  // a row with no other name, counted from 1
// The known actions are "image" and "profiles".
inline constexpr std::string_view kErrGiftOverlayAction = "Action d’overlay de cadeaux inconnue.";
// One text for an empty address, an address no profile names and a picture that could not be
// obtained, so the page cannot tell these apart.
inline constexpr std::string_view kErrGiftImage = "Image du cadeau indisponible.";

}  // namespace vey::texts
