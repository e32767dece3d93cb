// The pull-down job's script functions and the library's load and unload steps.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace pulldown {

int32_t set_pulldown(const ArgCell* cells);     // SETPULLDOWN SSSNNNNN
int32_t do_pulldown(const ArgCell* cells);      // DOPULLDOWN NNN
int32_t cancel_pulldown(const ArgCell* cells);  // CANCELPULLDOWN 0
int32_t get_pulldown_pos(const ArgCell* cells); // GETPULLDOWNPOS N

void library_load();    // makes the job record, its locks and the next job's settings
void library_unload();  // asks a running worker to stop, waits for it to end, then frees them

}  // namespace pulldown
