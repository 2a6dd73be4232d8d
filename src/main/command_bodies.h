#pragma once
// Bodies of the page commands that are not self-test commands.
#include "main/call.h"
#include "main/services.h"
#include "simulation/simulation_window.h"
#include "windows/window_set.h"

namespace brindle {

CommandResult engine_request(Services& s, const Call& call);
CommandResult viewer_request(Services& s, const Call& call);
CommandResult follow_request(Services& s, const Call& call);
CommandResult follow_alert_request(Services& s, const Call& call);
CommandResult simulation_request(Services& s, const Call& call);
CommandResult export_logs(Services& s, const Call& call);
CommandResult interaction_file(Services& s, const Call& call);
CommandResult export_gifts_png(Services& s, const Call& call);
CommandResult overlay_link(Services& s, const Call& call);
CommandResult copy_follow_alert_link(Services& s, const Call& call);
CommandResult app_update(Services& s, const Call& call);

}  // namespace brindle
