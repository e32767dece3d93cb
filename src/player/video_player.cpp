// Placeholder until the video player lands.
#include "player/video_player.h"
namespace player {
int32_t dxv_open(const ArgCell*) { return 1; }
int32_t dxv_close(const ArgCell*) { return 1; }
int32_t dxv_fullscreen(const ArgCell*) { return 1; }
int32_t dxv_state(const ArgCell*) { return 1; }
int32_t dxv_play(const ArgCell*) { return 1; }
int32_t dxv_pause(const ArgCell*) { return 1; }
int32_t dxv_stop(const ArgCell*) { return 1; }
int32_t dxv_putwindow(const ArgCell*) { return 1; }
int32_t dxv_putsource(const ArgCell*) { return 1; }
int32_t dxv_putdestin(const ArgCell*) { return 1; }
int32_t dxv_getdur(const ArgCell*) { return 1; }
int32_t dxv_getpos(const ArgCell*) { return 1; }
int32_t dxv_setpos(const ArgCell*) { return 1; }
int32_t dxv_getsize(const ArgCell*) { return 1; }
int32_t dxv_openwindow(const ArgCell*) { return 1; }
}  // namespace player
