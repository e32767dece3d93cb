// Placeholder until the script check lands.
#include "probe/script_check.h"

namespace probe {
int32_t check_script(const ArgCell*) { return 1; }
}  // namespace probe
