// pelmark32's DLL entry point: the load step on attach, the unload step on detach.
#include <windows.h>

#include "pulldown/job.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) pulldown::library_load();
    // At process exit (reserved not null) the system has already ended every other thread, a
    // worker included, without letting it signal its end: there is nothing to wait for.
    if (reason == DLL_PROCESS_DETACH && !reserved) pulldown::library_unload();
    return TRUE;
}
