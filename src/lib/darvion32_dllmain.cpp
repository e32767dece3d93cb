// darvion32's DLL entry point: the players' detach step when the host frees the library.
#include <windows.h>

#include "player/audio_player.h"
#include "player/video_player.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // At process exit (reserved not null) every other thread has already ended: the graphs'
    // threads run no more, and nothing is to be touched.
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        player::video_detach();
        player::audio_detach();
    }
    return TRUE;
}
