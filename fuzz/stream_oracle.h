// An independent reader of the video syntax that knows which bits of a stream the editor may
// rewrite, and judges an output against its input. Shared by the fuzz target and the tests; it
// does not use the editor's code.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace oracle {

// A job's settings as a script passes them: SETPULLDOWN cells 2 to 7, DOPULLDOWN cells 0 to 2.
struct JobSettings {
    std::string frame_rate = "29.97";
    int32_t remove_pulldown = 0;
    int32_t field_order = 0;
    int32_t timecode = 0;
    int32_t progressive_sequence = 0;
    int32_t progressive_frame = 0;
    int32_t drop_frame = 0;
    int32_t aspect = 0;
    int32_t pulldown = 0;
};

// What the settings mean once SETPULLDOWN and DOPULLDOWN have applied them.
struct Meaning {
    double rate = 0;
    int frame_rate_code = 0;  // 0: no code for this rate
    int aspect_code = 0;      // 0: left alone
    bool remove = false;
    bool apply = false;
    int field_order = 0;       // 0, 1 top first, 2 bottom first
    bool timecode = false;
    int progressive_sequence = 3;  // 1 set, 2 clear, 3 leave
    int progressive_frame = 0;     // 0 leave, 1 set, 2 clear
    bool drop = false;
    // The job cannot run: an unsupported rate or aspect code, or adding and removing pull-down.
    bool refused = false;
};

Meaning interpret(const JobSettings& settings);

enum class Strictness {
    // Any input: bits may change only inside rewritable fields; a changed field holds a value
    // the settings allow.
    any_input,
    // A well-formed stream: in addition every rewritable field present in the output holds the
    // value the settings force.
    well_formed,
};

// Empty when out is an acceptable output of a job on in with these settings; otherwise what
// is wrong, with the offset.
std::string check_output(std::span<const uint8_t> in, std::span<const uint8_t> out, const JobSettings& settings,
                         Strictness strictness = Strictness::any_input);

}  // namespace oracle
