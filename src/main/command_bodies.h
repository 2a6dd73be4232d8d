#pragma once
// Bodies of the page commands, by area.
#include "engine/engine_commands.h"
#include "gifts/png_export.h"
#include "links/checks/overlay_commands.h"
#include "main/file_commands.h"
#include "main/viewer_command.h"
#include "simulation/simulation_command.h"
#include "simulation/simulation_window.h"
#include "updates/update_command.h"
#include "windows/window_set.h"
