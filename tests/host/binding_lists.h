// The function list each library registers, as the binding tests expect it on Linux and under Wine.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "plugin_binding.h"

namespace binding_lists {

inline const std::string pelmark_list =
    "SETPULLDOWN SSSNNNNN DOPULLDOWN NNN CANCELPULLDOWN 0 GETPULLDOWNPOS N AVSERROR S DXGETINFO S";
inline const std::string darvion_list =
    "DXV_OPEN SN DXV_CLOSE 0 DXV_FULLSCREEN N DXV_STATE 0 DXV_PLAY 0 DXV_PAUSE 0 DXV_STOP 0       "
    "DXV_PUTWINDOW NNNN DXV_PUTSOURCE NNNN DXV_PUTDESTIN NNNN DXV_GETDUR 0 DXV_GETPOS 0 DXV_SETPOS N       "
    "DXV_GETSIZE 0 DXV_OPENWINDOW N       "
    "DXA_OPEN SN DXA_CLOSE 0 DXA_STATE 0 DXA_PLAY 0 DXA_PAUSE 0 DXA_STOP 0       "
    "DXA_GETDUR 0 DXA_GETPOS 0 DXA_SETPOS N DXA_GETVOLUME 0 DXA_SETVOLUME N DX_GETINFO S DX_SARDISPLAY NN";

// What each script function returns when it has nothing to act on or fails: 1, but 0 for
// DOPULLDOWN, whose 1 means that it started its worker.
inline int32_t failure_value(const std::string& function) { return function == "DOPULLDOWN" ? 0 : 1; }

// The cells of a call that would do its work if the library had a context: a real file to read
// (in cells 0, 3 and 4), an output path (cell 1), a frame rate (cell 2); 16, 9 and zeros as the numbers.
struct CallCells {
    CallCells(const std::string& input, const std::string& output) : input_(input), output_(output) {
        const char* texts[] = {input_.c_str(), output_.c_str(), "29.97", input_.c_str(), input_.c_str(), "", "", ""};
        const int32_t numbers[] = {16, 9, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) cells[i] = ArgCell{texts[i], numbers[i]};
    }
    ArgCell cells[8];

private:
    std::string input_, output_;
};

struct Library {
    const char* name;
    const std::string* list;
};

inline void PrintTo(const Library& l, std::ostream* os) { *os << l.name; }

}  // namespace binding_lists
