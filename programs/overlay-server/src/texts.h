/*
 * Holds the server's fixed wording as compile-time views over string literals, so using one
 * allocates nothing and it stays valid for the whole run. Some texts are complete answers; others
 * are openings that end in a space and need a value appended. Nothing is formatted here, so a
 * limit spelled out in a text has to be changed by hand together with the check it describes.
 */
#pragma once
// Every text this server writes: answers of the admin interface (read by
// the maker's tools and tests, not by viewers) and its console lines. Pages
// never get a text from it; a refused page gets a status and nothing else.
#include <string_view>

namespace overlay_server::texts {

// Adjacent literals join into one text with its own line breaks, the last included, so printing it
// needs no extra newline.
inline constexpr std::string_view kUsage =
    "usage: overlay-server --pages <dir> --data <dir> [--listen <addr:port>]\n"
    "                      (--cert <pem> --key <pem> | --plain-http) [--admin-socket <path>]\n"
    "                      [--max-connections <n>] [--max-connections-per-address <n>]\n"
    "                      [--handshake-timeout-ms <ms>] [--request-timeout-ms <ms>] [--idle-timeout-ms <ms>]\n"
    "                      [--socket-idle-timeout-ms <ms>] [--threads <n>]\n";

inline constexpr std::string_view kAdminBadJson = "the body must be a JSON object";
// "." and ".." fit this rule, which is why the store puts "@" before the name of a streamer's
// folder.
inline constexpr std::string_view kAdminBadStreamer = "`streamer` must be 1 to 64 characters of a-z, 0-9, . and _";
inline constexpr std::string_view kAdminBadOverlay = "`overlay` must be one of the hosted overlay ids";
// With its prefix a token is 47 characters long.
inline constexpr std::string_view kAdminBadToken = "`token` must be \"ovl_\" and 43 characters of A-Z, a-z, 0-9, _ and -";
inline constexpr std::string_view kAdminBadBody = "`body` must be a JSON object";
inline constexpr std::string_view kAdminBadViewer = "`viewer` must be a JSON object";
inline constexpr std::string_view kAdminBadCardViewer =
    "a card's `viewer` names, picture and type must be text, its counters numbers or decimal text, its flags "
    "plain values and its `card_settings` an object";
// 64 KiB is 65536 bytes.
inline constexpr std::string_view kAdminViewerTooLarge = "`viewer` is larger than 64 KiB";
inline constexpr std::string_view kAdminBadText = "`requested_at` and `trigger` must be text";
// The store keeps the id as JSON, so 7 and "7" stay different values.
inline constexpr std::string_view kAdminBadEventId = "`event_id` must be text or an integer";
// Neither a dot nor a slash fits this rule, so an id can stand as the file name before ".png".
inline constexpr std::string_view kAdminBadPictureId = "`id` must be 32 characters of 0-9 and a-f";
// As long as a token; only the prefix tells the two apart.
inline constexpr std::string_view kAdminBadPublishKey = "`key` must be \"vpk_\" and 43 characters of A-Z, a-z, 0-9, _ and -";
// Store::check_publish_key answers only yes or no, so this wording covers an unknown key, a
// revoked one and another streamer's alike.
inline constexpr std::string_view kPublishRefused = "the publish key does not open this streamer's overlays";
inline constexpr std::string_view kAdminUnknownRoute = "unknown admin route";
inline constexpr std::string_view kAdminBodyTooLarge = "the request body is too large";
inline constexpr std::string_view kAdminHeaderTooLarge = "the request header is too large";
inline constexpr std::string_view kAdminMalformedRequest = "the request is not valid HTTP";
inline constexpr std::string_view kGiftsBadBase = "`base` must be the revision the picture was made from";
inline constexpr std::string_view kGiftsConflict = "the project changed since that revision";
inline constexpr std::string_view kBatchNotArray = "a batch must be a JSON array of items";
inline constexpr std::string_view kSocketBadId = "a message must carry its `id`, an integer";
inline constexpr std::string_view kSocketOneKind = "a message carries either `follows` or `cards`, an array";
// Followed by the route's limit and " items".
inline constexpr std::string_view kBatchTooManyItems = "a batch holds at most ";
// Followed by the route's limit and " bytes".
inline constexpr std::string_view kPublishBodyTooLarge = "the request body is larger than this route takes: at most ";
inline constexpr std::string_view kAdminNoRandom = "the system's random source failed";

// The trailing space separates the value appended to it, as in the two below.
inline constexpr std::string_view kListening = "overlay-server: listening on ";
inline constexpr std::string_view kAdminListening = "overlay-server: admin socket ";
inline constexpr std::string_view kPagesIndexed = "overlay-server: page files indexed: ";

}  // namespace overlay_server::texts
