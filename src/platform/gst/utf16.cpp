/*
 * Narrows null-terminated UTF-16 text one unit at a time; the path form falls back on the UTF-8
 * one when a unit does not fit a byte.
 */
#include "platform/gst/utf16.h"

#include <cstdint>

namespace platform::gst {

std::string utf8_of(LPCWSTR text) {
    std::string out;
    for (LPCWSTR p = text; p && *p; ++p) {
        uint32_t c = *p;
        // At the text's end p[1] is the terminator, which fails the range test. D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (*++p - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string narrow_path(LPCWSTR path) {
    std::string out;
    if (!path) return out;
    // One large unit switches the whole path: 0xE9 alone stays byte E9, but beside 0x20AC it
    // becomes C3 A9.
    for (LPCWSTR p = path; *p; ++p)
        if (*p > 0xFF) return utf8_of(path);
    for (LPCWSTR p = path; *p; ++p) out += static_cast<char>(*p);
    return out;
}

std::string latin1_of(LPCWSTR text) {
    std::string out;
    // Works per unit, so a surrogate pair gives two '?'.
    for (LPCWSTR p = text; p && *p; ++p) out += *p <= 0xFF ? char(*p) : '?';
    return out;
}

}  // namespace platform::gst
