// Placeholder until the editor lands.
#include "pulldown/job.h"

namespace pulldown {
int32_t set_pulldown(const ArgCell*) { return 0; }
int32_t do_pulldown(const ArgCell*) { return 0; }
int32_t cancel_pulldown(const ArgCell*) { return 0; }
int32_t get_pulldown_pos(const ArgCell*) { return 0; }
void library_load() {}
void library_unload() {}
}  // namespace pulldown
