/*
 * Splices a script tag into the text of a live page and supplies the fixed blank page for
 * refusals.
 */
#include "live_document.h"

#include <algorithm>
#include <cctype>

namespace overlay_server {
namespace {

std::size_t find_ci(std::string_view haystack, std::string_view needle) {
  const auto it = std::ranges::search(haystack, needle, [](char a, char b) {
                    // tolower is undefined for negative values, which a plain char can hold for
                    // non-ASCII bytes, hence the casts.
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                  }).begin();
  return it == haystack.end() ? std::string_view::npos : static_cast<std::size_t>(it - haystack.begin());
}

}  // namespace

std::string with_frame_ready(std::string document, std::string_view module_url) {
  // The test is for the text frame-ready anywhere in the page, not for this URL.
  if (module_url.empty() || document.find("frame-ready") != std::string::npos) return document;
  const std::string tag = "<script type=\"module\" src=\"" + std::string(module_url) + "\"></script>";
  std::size_t at = find_ci(document, "</head");
  // The needle has no closing bracket, so a body tag with attributes matches too.
  if (at == std::string::npos) at = find_ci(document, "<body");
  if (at == std::string::npos) {
    document += tag;
  } else {
    document.insert(at, tag);
  }
  return document;
}

std::string_view refused_page() {
  return "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title></title>"
         "<style>html,body{margin:0;background:transparent}</style></head><body></body></html>";
}

}  // namespace overlay_server
