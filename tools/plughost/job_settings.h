// What `plughost pulldown` is asked to do, read from its words through the option table, and the
// arguments of SETPULLDOWN and DOPULLDOWN made from it in one place.
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"
#include "stream_reader.h"

namespace plughost {

enum class FieldOrder : uint8_t { as_it_is, top, bottom };
enum class Flag : uint8_t { as_it_is, set, clear };

struct JobSettings {
    std::string input, output;
    std::string frame_rate;  // empty: the stream's own
    bool remove_pulldown = false;
    FieldOrder field_order = FieldOrder::as_it_is;
    bool timecodes = false;
    Flag progressive_sequence = Flag::as_it_is;
    Flag progressive_frame = Flag::as_it_is;  // with chroma_420_type
    bool pulldown = false;
    bool drop_frame = false;
    int32_t aspect = 0;  // aspect_ratio_information 1 to 4; 0 leaves it
    int32_t stream = 0;  // --stream: the video stream inside a container
    container::Kind container = container::Kind::elementary;  // what IN is (container_job.cpp)
    bool help = false;
    bool force = false;
    bool json = false;
    bool dry_run = false;
};

constexpr const char* default_output = "pulldown.m2v";

// Empty on success, else the complaint.
std::string parse_job_settings(const Args& args, JobSettings& s);

// The arguments as the host passes them to SETPULLDOWN and DOPULLDOWN.
JobArguments host_arguments(const JobSettings& s);

// The help of `plughost pulldown`.
std::string pulldown_help();

}  // namespace plughost
