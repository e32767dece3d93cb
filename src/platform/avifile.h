// The AVIFile names the script check calls, and the clip-information interface that the script
// handler's files answer for. On Windows the names are the system's own (vfw.h); elsewhere our own
// AVIFile of the same shape.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <vfw.h>
#define CLIP_INFO_CALL STDMETHODCALLTYPE
#else
#include "platform/avifile/avifile.h"
#define CLIP_INFO_CALL
#endif

// Asked of an opened script file: whether the script loaded, and if not, its error text.
inline constexpr IID IID_IAvisynthClipInfo = {
    0xE6D6B708, 0x124D, 0x11D4, {0x86, 0xF3, 0xDB, 0x80, 0xAF, 0xD9, 0x87, 0x78}};

struct IAvisynthClipInfo : IUnknown {
    // Non-zero when the script failed to load, with *error set to the message (owned by the clip).
    virtual int CLIP_INFO_CALL GetError(const char** error) = 0;

protected:
    ~IAvisynthClipInfo() = default;
};
