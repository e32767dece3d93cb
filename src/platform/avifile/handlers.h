// Which handler opens a file: chosen by the file's extension, else by the RIFF form type of its
// first chunk, the way the Windows registry keys of AVIFile choose a file handler.
#pragma once

#include <string_view>

#include "platform/avifile/avifile.h"

namespace avifile {

// Opens path for the given mode: AVIERR_OK with *file set, or an error code. A handler that
// cannot serve at all (its library is missing) returns REGDB_E_CLASSNOTREG and the choice goes
// on as if it were not registered.
using OpenFile = HRESULT (*)(const char* path, UINT mode, PAVIFILE* file);

// Extensions are matched without regard to case and given with the dot (".avs"). Both return
// the handler registered before; a null handler removes the entry.
OpenFile register_extension(std::string_view extension, OpenFile open);
OpenFile register_riff_type(DWORD form_type, OpenFile open);

// How often AVIFileInit and AVIFileExit have been called in this process.
struct LibraryCalls {
    long inits = 0;
    long exits = 0;
};
LibraryCalls library_calls();

}  // namespace avifile
