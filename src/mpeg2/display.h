// How many fields a picture displays (ISO/IEC 13818-2, 6.3.10): the rule the probe's duration count
// and plughost's flags share.
#pragma once

#include <cstdint>

#include "mpeg2/start_codes.h"

namespace mpeg2 {

// mpeg2: the sequence has a sequence extension; an MPEG-1 picture is a frame shown once.
constexpr uint32_t fields_displayed(bool mpeg2, uint32_t progressive_sequence, uint32_t picture_structure,
                                    uint32_t top_field_first, uint32_t repeat_first_field) {
    if (!mpeg2) return 2;
    if (picture_structure != frame_picture) return 1;  // one field of a pair
    if (progressive_sequence) return repeat_first_field ? (top_field_first ? 6 : 4) : 2;  // the frame two or three times
    return 2 + repeat_first_field;
}

}  // namespace mpeg2
