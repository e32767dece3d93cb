// pelmark32's DLL entry point: the load step on attach, the unload step on detach.
#include <windows.h>

#include "pulldown/job.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) pulldown::library_load();
    if (reason == DLL_PROCESS_DETACH) pulldown::library_unload();
    return TRUE;
}
