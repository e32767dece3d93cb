// Placeholder until the command lands.
#include <cstdio>

#include "commands.h"

namespace plughost {

int cmd_info(const Args&) {
    std::fputs("plughost: 'info' is not built yet\n", stderr);
    return 2;
}

}  // namespace plughost
