// The start-code search lives with the syntax; the bit cursor and its tests call it by its old names.
#pragma once

#include "mpeg2/start_code_scan.h"

namespace pulldown {
using mpeg2::find_prefix_end;
using mpeg2::ScanVariant;
using mpeg2::scan_variants;
using mpeg2::scan_variant_name;
using mpeg2::select_scan_variant;
}  // namespace pulldown
