// darvion32: the video and audio players, the media probe with its aspect-ratio step, the ratio reducer.
#include "host/host.h"
#include "lib/export.h"
#include "player/audio_player.h"
#include "player/video_player.h"
#include "probe/media_info.h"

namespace {

// Four runs of seven blanks are part of the registered text.
constexpr const char* function_list =
    "DXV_OPEN SN DXV_CLOSE 0 DXV_FULLSCREEN N DXV_STATE 0 DXV_PLAY 0 DXV_PAUSE 0 DXV_STOP 0       "
    "DXV_PUTWINDOW NNNN DXV_PUTSOURCE NNNN DXV_PUTDESTIN NNNN DXV_GETDUR 0 DXV_GETPOS 0 DXV_SETPOS N       "
    "DXV_GETSIZE 0 DXV_OPENWINDOW N       "
    "DXA_OPEN SN DXA_CLOSE 0 DXA_STATE 0 DXA_PLAY 0 DXA_PAUSE 0 DXA_STOP 0       "
    "DXA_GETDUR 0 DXA_GETPOS 0 DXA_SETPOS N DXA_GETVOLUME 0 DXA_SETVOLUME N DX_GETINFO S DX_SARDISPLAY NN";

// guarded() calls its function with the cells alone, so this wrapper supplies the second argument
// that get_media_info takes.
int32_t probe_with_aspect(const ArgCell* cells) { return probe::get_media_info(cells, probe::AspectStep::on); }

}  // namespace

// Not wrapped in guarded(): that refuses every call until a context is stored, and storing it is
// what this call does, so the library could never start.
PLUGIN_EXPORT int32_t PLUGIN_CALL DLL_Init(void* context) { return host::init(context, function_list); }

// Each export below hands its cells unchanged to one function through guarded(), with the default
// failure value 1, which comes back both when no context is stored and when the function throws.
// The exported names also stand in function_list, so a function added, renamed or removed has to
// be changed in both places. C linkage keeps the names free of C++ mangling.
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_OPEN(const ArgCell* c) { return lib::guarded(player::dxv_open, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_CLOSE(const ArgCell* c) { return lib::guarded(player::dxv_close, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_FULLSCREEN(const ArgCell* c) { return lib::guarded(player::dxv_fullscreen, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_STATE(const ArgCell* c) { return lib::guarded(player::dxv_state, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_PLAY(const ArgCell* c) { return lib::guarded(player::dxv_play, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_PAUSE(const ArgCell* c) { return lib::guarded(player::dxv_pause, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_STOP(const ArgCell* c) { return lib::guarded(player::dxv_stop, c); }
// Only a pointer to the cells arrives, with no count, so nothing at this level can check how many
// there are.
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_PUTWINDOW(const ArgCell* c) { return lib::guarded(player::dxv_putwindow, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_PUTSOURCE(const ArgCell* c) { return lib::guarded(player::dxv_putsource, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_PUTDESTIN(const ArgCell* c) { return lib::guarded(player::dxv_putdestin, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_GETDUR(const ArgCell* c) { return lib::guarded(player::dxv_getdur, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_GETPOS(const ArgCell* c) { return lib::guarded(player::dxv_getpos, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_SETPOS(const ArgCell* c) { return lib::guarded(player::dxv_setpos, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_GETSIZE(const ArgCell* c) { return lib::guarded(player::dxv_getsize, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXV_OPENWINDOW(const ArgCell* c) { return lib::guarded(player::dxv_openwindow, c); }

// The audio exports follow the same pattern. A function passed to guarded() must accept a const
// ArgCell* and return a value that converts to int32_t.
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_OPEN(const ArgCell* c) { return lib::guarded(player::dxa_open, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_CLOSE(const ArgCell* c) { return lib::guarded(player::dxa_close, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_STATE(const ArgCell* c) { return lib::guarded(player::dxa_state, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_PLAY(const ArgCell* c) { return lib::guarded(player::dxa_play, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_PAUSE(const ArgCell* c) { return lib::guarded(player::dxa_pause, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_STOP(const ArgCell* c) { return lib::guarded(player::dxa_stop, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_GETDUR(const ArgCell* c) { return lib::guarded(player::dxa_getdur, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_GETPOS(const ArgCell* c) { return lib::guarded(player::dxa_getpos, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_SETPOS(const ArgCell* c) { return lib::guarded(player::dxa_setpos, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_GETVOLUME(const ArgCell* c) { return lib::guarded(player::dxa_getvolume, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXA_SETVOLUME(const ArgCell* c) { return lib::guarded(player::dxa_setvolume, c); }

PLUGIN_EXPORT int32_t PLUGIN_CALL DX_GETINFO(const ArgCell* c) { return lib::guarded(probe_with_aspect, c); }
// This one takes nothing but the cells, so it needs no wrapper like probe_with_aspect.
PLUGIN_EXPORT int32_t PLUGIN_CALL DX_SARDISPLAY(const ArgCell* c) { return lib::guarded(probe::sar_display, c); }

#ifndef _WIN32
// The unload step: no graph may play on, with our code in its threads' way, once the library is
// unmapped. On Windows the DLL entry point runs the detach step instead.
namespace {
// The one static object exists for its destructor, which runs when dlclose unloads the library and
// also at a normal process exit. The Windows entry point differs there: it skips its step when the
// process is ending.
struct LibraryLifetime {
    ~LibraryLifetime() {
        // Video goes before audio, the same order as in the Windows detach step. guarded() does
        // not cover these calls, and an exception leaving a destructor ends the process through
        // std::terminate, so neither may let one out.
        player::video_unload();
        player::audio_unload();
    }
} library_lifetime;
}  // namespace
#endif
