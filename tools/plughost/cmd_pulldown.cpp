// Placeholder until the command lands.
#include <cstdio>

#include "commands.h"

namespace plughost {

int cmd_pulldown(const Args&) {
    std::fputs("plughost: 'pulldown' is not built yet\n", stderr);
    return 2;
}

}  // namespace plughost
