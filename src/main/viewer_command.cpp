#include "main/viewer_command.h"
#include "main/command_failure.h"

#include <cstdlib>

#include "main/backup_folder.h"
#include "main/command_texts.h"
#include "main/engine_road.h"
#include "main/window_operation_guard.h"
#include "windows/permissions.h"

namespace brindle {

namespace {

// The folder a successful "backups" reply names, or nullopt when the reply
// does not carry one.
std::optional<std::string> backup_path_of(const nlohmann::json& reply) {
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return std::nullopt;
  auto path = result->find("path");
  if (path == result->end() || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

bool reply_ok(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

// Opens the checked folder. The file manager gets the canonical path that was
// checked, never the engine's own spelling, so a link swapped in afterwards
// cannot redirect it.
std::expected<void, std::string> open_backup_folder(Services& s, const std::string& named) {
  auto root = backup_root(*s.engine, std::getenv("HOME"));
  if (!root) return fail(texts::user_folder_unavailable);
  auto folder = check_backup_folder(named, *root);
  if (!folder) return std::unexpected(folder.error());
  if (!s.desktop->open_uri(file_uri(*folder))) return fail(texts::backup_open_failed);
  return {};
}

}  // namespace

CommandResult viewer_request(Services& s, const Call& call) {
  auto data = Args(call).value("data");
  if (!data) return std::unexpected(data.error());
  if (!data->is_object()) return fail(texts::action_missing);
  auto action_it = data->find("action");
  if (action_it == data->end() || !action_it->is_string()) return fail(texts::action_missing);
  const std::string action = action_it->get<std::string>();
  if (auto ok = authorize_window(call.label, "viewer", action); !ok) return std::unexpected(ok.error());

  // Held until the body returns, so the window stays busy while a backups
  // folder is checked and opened, and is free again by the time the page
  // reads the answer.
  auto guard = WindowOperationGuard::admit(s.engine, call.label);
  if (!guard) return std::unexpected(guard.error());

  nlohmann::json request = std::move(*data);
  request["tool"] = call.label == "viewer-merge" ? "merge" : "points";
  auto reply = ask_engine(s, "viewer_admin", request);
  if (!reply) return std::unexpected(reply.error());
  if (action != "backups" || !reply_ok(*reply)) return std::move(*reply);

  auto named = backup_path_of(*reply);
  if (!named) return fail(texts::backup_folder_missing);
  if (auto opened = open_backup_folder(s, *named); !opened) return std::unexpected(opened.error());
  return std::move(*reply);
}

}  // namespace brindle
