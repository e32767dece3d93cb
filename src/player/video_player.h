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

}  // namespace player
