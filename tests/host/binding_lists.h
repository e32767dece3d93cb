// The function list each library registers, as the binding tests expect it on Linux and under Wine.
#pragma once

#include <ostream>
#include <string>

namespace binding_lists {

inline const std::string pelmark_list =
    "SETPULLDOWN SSSNNNNN DOPULLDOWN NNN CANCELPULLDOWN 0 GETPULLDOWNPOS N AVSERROR S DXGETINFO S";
inline const std::string darvion_list =
    "DXV_OPEN SN DXV_CLOSE 0 DXV_FULLSCREEN N DXV_STATE 0 DXV_PLAY 0 DXV_PAUSE 0 DXV_STOP 0       "
    "DXV_PUTWINDOW NNNN DXV_PUTSOURCE NNNN DXV_PUTDESTIN NNNN DXV_GETDUR 0 DXV_GETPOS 0 DXV_SETPOS N       "
    "DXV_GETSIZE 0 DXV_OPENWINDOW N       "
    "DXA_OPEN SN DXA_CLOSE 0 DXA_STATE 0 DXA_PLAY 0 DXA_PAUSE 0 DXA_STOP 0       "
    "DXA_GETDUR 0 DXA_GETPOS 0 DXA_SETPOS N DXA_GETVOLUME 0 DXA_SETVOLUME N DX_GETINFO S DX_SARDISPLAY NN";

struct Library {
    const char* name;
    const std::string* list;
};

inline void PrintTo(const Library& l, std::ostream* os) { *os << l.name; }

}  // namespace binding_lists
