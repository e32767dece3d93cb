// Placeholder until the command lands.
#include <cstdio>

#include "commands.h"

namespace plughost {

int cmd_play(const Args&) {
    std::fputs("plughost: 'play' is not built yet\n", stderr);
    return 2;
}

}  // namespace plughost
