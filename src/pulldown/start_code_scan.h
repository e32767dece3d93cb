// The start-code search lives with the syntax; the bit cursor calls it by its old name.
#pragma once

#include "mpeg2/start_code_scan.h"

namespace pulldown {
using mpeg2::find_prefix_end;
}  // namespace pulldown
