// The DXA_ exports: one audio filter graph, independent of the video player's.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace player {

int32_t dxa_open(const ArgCell* cells);
int32_t dxa_close(const ArgCell* cells);
int32_t dxa_state(const ArgCell* cells);
int32_t dxa_play(const ArgCell* cells);
int32_t dxa_pause(const ArgCell* cells);
int32_t dxa_stop(const ArgCell* cells);
int32_t dxa_getdur(const ArgCell* cells);
int32_t dxa_getpos(const ArgCell* cells);
int32_t dxa_setpos(const ArgCell* cells);
int32_t dxa_getvolume(const ArgCell* cells);
int32_t dxa_setvolume(const ArgCell* cells);

}  // namespace player
