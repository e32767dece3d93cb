// The handler for RIFF 'AVI ' files: the stream types come from the stream headers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/avifile/avifile.h"

namespace avifile {

HRESULT open_avi(const char* path, UINT mode, PAVIFILE* file);

// The fccType of each stream header in file order. AVIERR_FILEREAD when the file cannot be read,
// AVIERR_BADFORMAT when it is no AVI file or its header list is damaged.
HRESULT read_avi_stream_types(int fd, std::vector<DWORD>& types);

}  // namespace avifile
