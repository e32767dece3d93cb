// AVSERROR: whether a script loads through AVIFile, and its error text if not.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace probe {

int32_t check_script(const ArgCell* cells);

}  // namespace probe
