#pragma once
// Sentences and dialog wording of the viewer-tool, file-dialog and PNG-export
// commands, byte for byte. The page translates the refusals by pattern, so a
// changed character here is a missed translation there.
#include <string_view>

#include "main/texts.h"  // the shell's shared sentences ("Action absente" among them)

namespace brindle::texts {

// Viewer tools and their backup folder.
inline constexpr std::string_view viewer_admin_unavailable = "Gestion viewers indisponible";
inline constexpr std::string_view studio_closing = "Application en cours de fermeture.";
inline constexpr std::string_view operation_running = "Une opération est déjà en cours dans cette fenêtre.";
inline constexpr std::string_view backup_folder_missing = "Dossier de sauvegarde absent";
inline constexpr std::string_view user_folder_unavailable = "Dossier utilisateur indisponible.";
inline constexpr std::string_view backup_root_unavailable = "Dossier de sauvegarde indisponible.";
inline constexpr std::string_view backup_folder_invalid = "Dossier de sauvegarde invalide.";
inline constexpr std::string_view backup_folder_forbidden = "Dossier de sauvegarde non autorisé.";
inline constexpr std::string_view backup_open_failed = "Impossible d’ouvrir le dossier de sauvegarde.";

// Log export and interaction files.
inline constexpr std::string_view logs_unavailable = "Logs indisponibles";
inline constexpr std::string_view unknown_file_command = "Commande de fichier inconnue.";
// The engine is handed the chosen path as JSON text; a name that is not UTF-8
// would reach it as a different file, so it is refused instead.
inline constexpr std::string_view path_not_utf8 =
    "Chemin de fichier illisible : choisis un fichier dont le nom ne contient que des caractères valides.";
// A dialog choice with no local path (a network place the file system does
// not reach): the file cannot be written or handed to the engine.
inline constexpr std::string_view dialog_not_local =
    "Emplacement non pris en charge : choisis un fichier enregistré sur cet ordinateur.";
// The dialogs' own buttons, in the page's language like the filter names.
inline constexpr std::string_view dialog_save_fr = "Enregistrer";
inline constexpr std::string_view dialog_save_en = "Save";
inline constexpr std::string_view dialog_open_fr = "Ouvrir";
inline constexpr std::string_view dialog_open_en = "Open";
inline constexpr std::string_view dialog_cancel_fr = "Annuler";
inline constexpr std::string_view dialog_cancel_en = "Cancel";
inline constexpr std::string_view log_default_name = "vey-live-logs.txt";
inline constexpr std::string_view log_filter_fr = "Texte UTF-8";
inline constexpr std::string_view log_filter_en = "UTF-8 text";
inline constexpr std::string_view sound_filter_fr = "Sons WAV, MP3, OGG";
inline constexpr std::string_view sound_filter_en = "WAV, MP3, OGG sounds";
inline constexpr std::string_view import_filter_fr = "Profils JSON ou TikFinity TFC";
inline constexpr std::string_view import_filter_en = "JSON or TikFinity TFC profiles";
inline constexpr std::string_view export_default_name = "interactions.json";
// A plain apostrophe here, unlike the studio's other French texts.
inline constexpr std::string_view export_filter_fr = "Profil d'interactions JSON";
inline constexpr std::string_view export_filter_en = "JSON interaction profile";

// PNG export of gift compositions.
inline constexpr std::string_view png_missing = "Image PNG absente.";
inline constexpr std::string_view png_invalid = "Image PNG invalide ou trop volumineuse.";
inline constexpr std::string_view png_dimensions = "Dimensions PNG invalides.";
inline constexpr std::string_view png_extension_required = "Choisis un nom de fichier se terminant par .png.";
inline constexpr std::string_view png_default_name = "interactions-overlay.png";
inline constexpr std::string_view png_filter_fr = "Image PNG";
inline constexpr std::string_view png_filter_en = "PNG image";

}  // namespace brindle::texts
