// The texts the graph is given in UTF-16, as the narrow texts GStreamer and X take.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace platform::gst {

// The UTF-8 form of a UTF-16 text (null reads as empty); a lone surrogate is encoded as it is.
std::string utf8_of(LPCWSTR text);

// Turns the wide path back into the file name: code units up to 0xFF are the bytes themselves
// (what the shared path widening makes); a path with any larger unit is read as UTF-16.
std::string narrow_path(LPCWSTR path);

// Latin-1, with '?' for every character beyond it (null reads as empty).
std::string latin1_of(LPCWSTR text);

}  // namespace platform::gst
