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

// The library's unload: ends the open audio graph, which stops it and every thread it runs,
// after a call under way (waited for within a bound). False when that call did not end.
bool audio_unload();
#ifdef _WIN32
// The DLL's detach, under the loader lock: gives the audio graph up to a thread that ends it
// once the lock is free (see release_for_detach).
void audio_detach();
#endif

}  // namespace player
