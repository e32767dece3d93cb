// Placeholder until the probe lands.
#include "probe/media_info.h"

namespace probe {
int32_t get_media_info(const ArgCell*, AspectStep) { return 1; }
int32_t sar_display(const ArgCell*) { return 1; }
}  // namespace probe
