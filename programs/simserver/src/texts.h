/*
 * Holds the French messages and their codes as compile-time constants in two namespaces. Some
 * names exist in both, so callers qualify them with texts or codes and pair the two when they
 * refuse a request.
 */
#pragma once
// Every text this server shows to the streamer, and the error codes that go
// with them. The studio prints a refused request as "[CODE] message".
#include <string_view>

namespace simserver::texts {

inline constexpr std::string_view kInvalidRequest = "Commande de simulation invalide.";
inline constexpr std::string_view kUnknownAction = "Commande de simulation inconnue.";
inline constexpr std::string_view kUnknownField = "Champ de simulation inconnu.";
// The limits are written out in the text, so a change to the accepted ranges has to be repeated
// here.
inline constexpr std::string_view kInvalidRates =
    "Débits de simulation invalides : les likes vont de 0 à 10000 par seconde, "
    "les messages et les follows de 0 à 200.";
inline constexpr std::string_view kInvalidInteraction = "Interaction de simulation invalide.";
inline constexpr std::string_view kNotStarted =
    "La simulation n’est pas démarrée : démarre-la avant de tester une action.";
inline constexpr std::string_view kInvalidEndpoint =
    "Adresse de simulation invalide : indique une adresse WebSocket locale, "
    "par exemple ws://127.0.0.1:8080.";
inline constexpr std::string_view kRefusedEndpoint =
    "Adresse de simulation refusée : seule une adresse locale (127.0.0.1) est permise.";
// This text and kListenFailed go out under the same code, kEndpointUnavailable, so only the
// message tells the two causes apart.
inline constexpr std::string_view kPortInUse =
    "Le port de simulation est déjà utilisé par un autre programme : "
    "ferme ce programme ou choisis un autre port dans les réglages.";
inline constexpr std::string_view kListenFailed = "Impossible d’ouvrir l’adresse de simulation sur cet ordinateur.";

}  // namespace simserver::texts

namespace simserver::codes {

// Codes are compared as literal strings outside this header: the input back-pressure test expects
// "SIM_UNKNOWN_ACTION", for one.
inline constexpr std::string_view kInvalidRequest = "SIM_INVALID_REQUEST";
inline constexpr std::string_view kUnknownAction = "SIM_UNKNOWN_ACTION";
inline constexpr std::string_view kNotStarted = "SIM_NOT_STARTED";
inline constexpr std::string_view kEndpointInvalid = "SIM_ENDPOINT_INVALID";
inline constexpr std::string_view kEndpointRefused = "SIM_ENDPOINT_REFUSED";
inline constexpr std::string_view kEndpointUnavailable = "SIM_ENDPOINT_UNAVAILABLE";

}  // namespace simserver::codes
