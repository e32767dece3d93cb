// AVSERROR: whether a script loads through AVIFile, and its error text if not.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace probe {

int32_t check_script(const ArgCell* cells);

// Joins the three texts into 1024 bytes (a longer result is cut) and publishes "velmor.avs_msg".
void publish_script_message(const char* first, const char* second, const char* third);

}  // namespace probe
