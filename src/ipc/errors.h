/*
 * Holds the wording and the codes of the link's errors as compile-time views, plus the functions
 * that join them into texts. A coded error takes its sentence from text and its code from code,
 * and format_ipc_error puts the two together. The pairing is not one to one: invalid_response goes
 * with response_unreadable for a frame that does not parse and with response_incompatible for one
 * whose fields are wrong. The views point at string literals, so they stay valid for the whole run
 * and can be passed around freely.
 */
#pragma once
// Every failure of the page ↔ shell ↔ engine link reaches the page as one text:
// "[CODE] Sentence." The sentences live here and nowhere else, so a reviewer can
// compare them with the product's wording in one place.
#include <string>
#include <string_view>

namespace brindle::ipc {

// Joins the parts without checking or escaping either: code::forbidden with text::forbidden gives
// "[IPC_FORBIDDEN] Commande non autorisée depuis cette fenêtre."
std::string format_ipc_error(std::string_view code, std::string_view message);

namespace text {
inline constexpr std::string_view closing = "Application en cours de fermeture.";
inline constexpr std::string_view start_failed = "Démarrage du moteur impossible.";
inline constexpr std::string_view id_exhausted = "Relance l’application pour continuer.";
inline constexpr std::string_view id_in_use = "Identifiant de commande déjà utilisé.";
inline constexpr std::string_view data_not_object = "Données de commande invalides.";
inline constexpr std::string_view data_unserialisable = "Données invalides.";
inline constexpr std::string_view line_unserialisable = "Commande invalide.";
inline constexpr std::string_view too_large = "Commande trop volumineuse.";
inline constexpr std::string_view table_unavailable = "Commandes indisponibles.";
inline constexpr std::string_view engine_unavailable = "Moteur indisponible.";
inline constexpr std::string_view engine_stopped = "Moteur arrêté.";
inline constexpr std::string_view engine_gone = "Le moteur est arrêté. Relance l’application.";
inline constexpr std::string_view engine_stopped_pending = "Le moteur est arrêté. Vérifie le résultat des opérations en cours.";
inline constexpr std::string_view channel_closed = "Communication interrompue.";
inline constexpr std::string_view engine_exited = "Le moteur s’est arrêté. Vérifie les opérations en cours, puis relance l’application.";
inline constexpr std::string_view too_many = "Trop de commandes en cours. Réessaie dans un instant.";
inline constexpr std::string_view queue_busy = "Communication occupée. Réessaie dans un instant.";
inline constexpr std::string_view timeout = "Le moteur n’a pas répondu dans le délai prévu. Vérifie le résultat avant de recommencer.";
inline constexpr std::string_view result_incompatible = "Résultat du moteur incompatible.";
// The frame was not accepted as JSON at all, which includes nesting beyond the depth limit.
inline constexpr std::string_view response_unreadable = "Réponse du moteur illisible.";
// The frame was valid JSON of the right protocol, but its kind or one of its fields failed a
// check.
inline constexpr std::string_view response_incompatible = "Réponse du moteur incompatible.";
inline constexpr std::string_view version_mismatch = "Versions du studio et du moteur incompatibles. Réinstalle l’application.";
inline constexpr std::string_view forbidden = "Commande non autorisée depuis cette fenêtre.";
inline constexpr std::string_view diagnostic = "Le moteur a signalé un diagnostic technique. L’état du LIVE reste suivi séparément.";
}  // namespace text

// The engine start routine's own refusals: plain sentences without a code,
// returned to the request unchanged.
namespace start_text {
// The sentences in this group use the straight apostrophe where those in text use the typographic
// one, so an exact comparison must take the constant from the right group.
inline constexpr std::string_view slot_unavailable = "Moteur indisponible";
// Same words as text::closing, kept apart because this one travels without a code.
inline constexpr std::string_view closing = "Application en cours de fermeture.";
inline constexpr std::string_view no_app_folder = "Dossier de l'application introuvable";
inline constexpr std::string_view engine_missing = "Moteur absent. Exécute npm run engine:build.";
inline constexpr std::string_view server_path_invalid = "Chemin serveur invalide";
inline constexpr std::string_view no_output = "Flux du moteur absent";
inline constexpr std::string_view no_error_output = "Flux d'erreurs absent";
inline constexpr std::string_view no_input = "Entrée du moteur absente";
// Followed by the operating system's text of the error.
inline constexpr std::string_view spawn_failed_prefix = "Démarrage du moteur impossible : ";
}  // namespace start_text

namespace code {
inline constexpr std::string_view closing = "IPC_CLOSING";
inline constexpr std::string_view start = "IPC_START";
inline constexpr std::string_view id = "IPC_ID";
inline constexpr std::string_view invalid_request = "IPC_INVALID_REQUEST";
// Also matched against incoming messages: parse_engine_message accepts an engine_diagnostic only
// when its code is exactly this text, so a change here must be made on the engine's side too.
inline constexpr std::string_view too_large = "IPC_TOO_LARGE";
inline constexpr std::string_view unavailable = "IPC_UNAVAILABLE";
inline constexpr std::string_view stopped = "IPC_STOPPED";
inline constexpr std::string_view busy = "IPC_BUSY";
inline constexpr std::string_view timeout = "IPC_TIMEOUT";
inline constexpr std::string_view invalid_response = "IPC_INVALID_RESPONSE";
// Given when the frame's protocol is not the unsigned number 1, before its kind is looked at.
inline constexpr std::string_view version = "IPC_VERSION";
inline constexpr std::string_view write = "IPC_WRITE";
inline constexpr std::string_view forbidden = "IPC_FORBIDDEN";
inline constexpr std::string_view unknown_action = "IPC_UNKNOWN_ACTION";
// Default for an error reply that names no code of its own: an error of "x" then becomes
// "[ENGINE_REJECTED] x".
inline constexpr std::string_view engine_rejected = "ENGINE_REJECTED";
inline constexpr std::string_view engine_stderr = "ENGINE_STDERR";
}  // namespace code

// "Démarrage du moteur impossible : " and the system's text of the error.
std::string engine_start_error(int os_error);

// The refusal every window-checking command gives.
std::string forbidden_error();
// The one text for every frame that parses but breaks the message rules; it does not tell which
// field was wrong.
std::string invalid_response_error();

}  // namespace brindle::ipc
