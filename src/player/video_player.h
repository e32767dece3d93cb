// The DXV_ exports: one video filter graph shown in a child window of a host window.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace player {

int32_t dxv_open(const ArgCell* cells);
int32_t dxv_close(const ArgCell* cells);
int32_t dxv_fullscreen(const ArgCell* cells);
int32_t dxv_state(const ArgCell* cells);
int32_t dxv_play(const ArgCell* cells);
int32_t dxv_pause(const ArgCell* cells);
int32_t dxv_stop(const ArgCell* cells);
int32_t dxv_putwindow(const ArgCell* cells);
int32_t dxv_putsource(const ArgCell* cells);
int32_t dxv_putdestin(const ArgCell* cells);
int32_t dxv_getdur(const ArgCell* cells);
int32_t dxv_getpos(const ArgCell* cells);
int32_t dxv_setpos(const ArgCell* cells);
int32_t dxv_getsize(const ArgCell* cells);
int32_t dxv_openwindow(const ArgCell* cells);

// The library's unload: ends the open video graph, which stops it and every thread it runs,
// after a call under way (waited for within a bound). False when that call did not end.
bool video_unload();
#ifdef _WIN32
// The DLL's detach, under the loader lock: gives the video graph up to a thread that ends it
// once the lock is free (see release_for_detach).
void video_detach();
#endif

}  // namespace player
