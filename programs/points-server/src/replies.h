#pragma once
// The JSON answers the API and the sign-in routes share, and the one way they
// read a text member of a request body.
#include <optional>
#include <string>
#include <string_view>

#include "api.h"
#include "texts.h"

namespace points {

inline ApiReply reply(int status, const json& body) { return {status, body.dump()}; }

inline ApiReply refusal(int status, std::string_view code, std::string_view message) {
  return reply(status, json{{"error", code}, {"message", message}});
}

inline ApiReply invalid() { return refusal(400, "invalid_request", texts::kInvalidRequest); }

// A member that is there and a string; anything else is absent.
inline std::optional<std::string> text_member(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace points
