// The stream side shared by the file handlers: a file is a list of stream types, and what this
// project asks of a stream is only that it exists and is released again.
#pragma once

#include <span>

#include "platform/avifile/avifile.h"

namespace avifile {

// GetStream over a file's stream types, in file order: the lparam-th stream of fcc_type (any
// type when fcc_type is 0), or AVIERR_NODATA with *stream null.
HRESULT get_stream(std::span<const DWORD> types, PAVISTREAM* stream, DWORD fcc_type, LONG lparam);

}  // namespace avifile
