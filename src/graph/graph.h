// Helpers shared by the media probe and the players: the wide path, the render test and the
// pairing of COM initialisation.
#pragma once

#include <cstddef>

#include "platform/media.h"

namespace graph {

// A path as the graph builder takes it: the text (at most 255 bytes) and its widening, each
// byte becoming the UTF-16 code unit of the same value (no code page involved).
struct WidePath {
    static constexpr size_t capacity = 256;  // terminator included
    char text[capacity];
    WCHAR wide[capacity];
};

// Fills path from text (null reads as empty). False, with path holding empty texts, when the
// text is longer than 255 bytes: it is refused rather than cut.
bool widen_path(const char* text, WidePath& path);

// True for exactly the five results of RenderFile that count as a rendered file.
bool render_result_accepted(HRESULT result);

// CoInitialize(NULL) on the calling thread; true when it succeeded (S_OK or S_FALSE) and so
// must be balanced by release_com.
bool initialise_com();
// One CoUninitialize when initialised is set; clears it.
void release_com(bool& initialised);

// CoInitialize(NULL) for the life of the guard, balanced by exactly one CoUninitialize at its end
// when it succeeded. Declared before the interfaces, it outlives them.
class ComInit {
public:
    ComInit() : initialised_(initialise_com()) {}
    ~ComInit() { release_com(initialised_); }
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;

private:
    bool initialised_;
};

}  // namespace graph
