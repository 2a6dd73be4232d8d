#pragma once
// The live document of an overlay, as this server sends it.
#include <string>
#include <string_view>

namespace overlay_server {

// Adds the fusion carousel's readiness module to a live page, so that the
// page announces itself when the carousel frames it. `module_url` empty, or
// a document that already loads the module, leaves the document unchanged.
// The script goes at the end of the head (or before the body when there is
// no head end), never before the doctype, which would switch the page to
// quirks mode.
std::string with_frame_ready(std::string document, std::string_view module_url);

// A refused live page: an empty transparent document, so that a browser
// source shows nothing rather than the browser's own error page.
std::string_view refused_page();

}  // namespace overlay_server
