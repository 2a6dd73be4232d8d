/*
 * Runs the page commands that copy or open an overlay link: read the arguments, check the calling
 * window, check the link, and only then touch the desktop. A failed step returns at once, so a
 * refused link reaches neither the clipboard nor the browser. In self-test mode the desktop call
 * is skipped and the command still succeeds.
 */
#include "links/checks/overlay_commands.h"
#include "main/command_failure.h"

#include "config/app_config.h"
#include "ipc/errors.h"
#include "links/checks/overlay_link.h"
#include "main/texts.h"

namespace brindle {

namespace {

constexpr std::string_view kUnknownAction = "Action d’overlay inconnue.";
constexpr std::string_view kOpenFailed = "Impossible d’ouvrir l’overlay.";


}  // namespace

CommandResult overlay_link(Services& s, const Call& call) {
  Args args(call);
  auto action = args.text("action");
  if (!action) return std::unexpected(action.error());
  auto link = args.text("link");
  if (!link) return std::unexpected(link.error());

  // Only these two windows get past this line, so one flag is enough to tell check_overlay_link
  // which of them is calling.
  if (call.label != "main" && call.label != "overlay-last-follow") return fail(texts::overlay_forbidden);
  if (auto ok = check_overlay_link(*link, call.label == "main", overlay_host()); !ok)
    return std::unexpected(ok.error());
  // The link leaves exactly as the page wrote it; in self-test mode it leaves not at all.
  if (*action == "copy") {
    if (!s.engine->self_test() && !s.desktop->write_clipboard(*link)) return fail(texts::copy_failed);
  } else if (*action == "open") {
    if (!s.engine->self_test() && !s.desktop->open_uri(*link)) return fail(kOpenFailed);
  } else {
    // Reached only after the window and the link have passed, so their errors take precedence over
    // an unknown action.
    return fail(kUnknownAction);
  }
  return nlohmann::json{{"link", *link}};
}

CommandResult copy_follow_alert_link(Services& s, const Call& call) {
  auto link = Args(call).text("link");
  if (!link) return std::unexpected(link.error());
  if (call.label != "overlay-follow-alerts") return std::unexpected(ipc::forbidden_error());
  // This window may copy the link of one page only, so the path is fixed here rather than taken
  // from the link.
  if (auto ok = check_follow_alert_link(*link, "/overlays/follow-alerts/overlay", overlay_host()); !ok)
    return std::unexpected(ok.error());
  if (!s.engine->self_test() && !s.desktop->write_clipboard(*link)) return fail(texts::copy_failed);
  return nullptr;
}

}  // namespace brindle
