// The start-code search over a buffer: behind the bit cursor's next_start_code and skip_user_data,
// and the elementary-stream duration count.
#pragma once

#include <cstddef>

namespace mpeg2 {

// First index i in p[0..n) where p[i] is the 0x01 of a 00 00 01, with zeros (0 to 2) zero bytes
// just before p counting as the start of a prefix; n when there is none.
size_t find_prefix_end(const unsigned char* p, size_t n, int zeros);

}  // namespace mpeg2
