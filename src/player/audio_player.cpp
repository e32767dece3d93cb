// Placeholder until the audio player lands.
#include "player/audio_player.h"
namespace player {
int32_t dxa_open(const ArgCell*) { return 1; }
int32_t dxa_close(const ArgCell*) { return 1; }
int32_t dxa_state(const ArgCell*) { return 1; }
int32_t dxa_play(const ArgCell*) { return 1; }
int32_t dxa_pause(const ArgCell*) { return 1; }
int32_t dxa_stop(const ArgCell*) { return 1; }
int32_t dxa_getdur(const ArgCell*) { return 1; }
int32_t dxa_getpos(const ArgCell*) { return 1; }
int32_t dxa_setpos(const ArgCell*) { return 1; }
int32_t dxa_getvolume(const ArgCell*) { return 1; }
int32_t dxa_setvolume(const ArgCell*) { return 1; }
}  // namespace player
