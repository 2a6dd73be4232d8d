#pragma once
// One page command as the bridge delivers it, and the helpers that read its
// arguments with the bridge's own argument errors.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle {

using CommandResult = std::expected<nlohmann::json, std::string>;

struct RawBody {
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Call {
  std::string command;
  std::variant<nlohmann::json, RawBody> args;  // named arguments (an object), or a raw body
  std::string label;                           // the calling window, taken natively
  std::function<void(CommandResult)> respond;  // used exactly once
};

// Readers for named arguments. A missing key or a value of another type is the
// bridge's argument error, naming the argument and the command.
class Args {
 public:
  explicit Args(const Call& call);
  std::expected<std::string, std::string> text(const char* key) const;
  std::expected<bool, std::string> boolean(const char* key) const;
  std::expected<nlohmann::json, std::string> value(const char* key) const;  // any JSON, present
  // Absent or null → nullopt; another type is still an error.
  std::expected<std::optional<std::string>, std::string> optional_text(const char* key) const;
  const RawBody* raw() const;

 private:
  std::string error(const char* key, const char* expected) const;
  const Call& call_;
  const nlohmann::json* object_ = nullptr;
};

}  // namespace brindle
