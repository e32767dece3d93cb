// The handler for ".avs" scripts: loads the script through AviSynth+'s C interface when
// libavisynth.so is installed; without it the handler is not available, as on a system without
// AviSynth.
#pragma once

#include "platform/avifile/avifile.h"

namespace avifile {

HRESULT open_script(const char* path, UINT mode, PAVIFILE* file);

}  // namespace avifile
