// The media probe and the ratio reduction.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace probe {

enum class AspectStep { off, on };

// DX_GETINFO (aspect step on) and DXGETINFO (off).
int32_t get_media_info(const ArgCell* cells, AspectStep aspect_step);
// DX_SARDISPLAY NN
int32_t sar_display(const ArgCell* cells);

}  // namespace probe
