#include "container_job.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands.h"
#include "first_headers.h"
#include "job_runners.h"
#include "options.h"

namespace plughost {
namespace {

// A file whose first tens of megabytes hold no video is taken to hold none.
constexpr size_t probe_chunk = 1 << 20;
constexpr int probe_chunks = 64;

// Refusals of a container job; --force does not override them (the container would contradict the
// video), but for a container without video, which --force hands to the editor as a stream.
int refuse(const JobSettings& s, const std::vector<Refusal>& refusals) {
    for (const auto& r : refusals)
        std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", r.problem.c_str(), r.fix.c_str());
    std::fputs("plughost pulldown: the job was not started and no file was touched\n", stderr);
    print_json_refused(s, refusals);
    return 2;
}

bool asks_an_edit(const JobSettings& s) {
    using pulldown::Force;
    return s.given.empty() || s.aspect > 0 || s.aspect_ratio != pulldown::DisplayRatio::none ||
           s.field_order != pulldown::FieldOrder::keep || s.timecodes || s.progressive_sequence != Force::keep ||
           s.progressive_frame != Force::keep || s.drop_frame ||
           !s.frame_rate.empty() || s.pulldown || s.remove_pulldown;
}

const char* allowed_edits = "a container's timing changes only with pull-down (--pulldown or --remove-pulldown, "
                            "whose time stamps are rewritten); for a new rate alone, demux the video, edit it and "
                            "remux";

}  // namespace

bool is_container(container::Kind kind) {
    using container::Kind;
    return kind == Kind::program || kind == Kind::transport || kind == Kind::transport_m2ts;
}

std::string container_words(container::Kind kind) {
    using container::Kind;
    switch (kind) {
        case Kind::program: return "an MPEG program stream";
        case Kind::transport: return "an MPEG transport stream";
        case Kind::transport_m2ts: return "an MPEG transport stream of 192-byte packets (.m2ts)";
        default: return "";
    }
}

ContainerVideo probe_container(const std::string& path, int stream) {
    ContainerVideo v;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) return v;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> buffer(probe_chunk);
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    size_t n = static_cast<size_t>(in.gcount());
    const container::Kind kind = container::detect(buffer.data(), n);
    if (!is_container(kind)) return v;
    v.kind = kind;
    container::Demuxer demuxer(v.kind, stream);
    std::vector<container::Piece> pieces;
    uint64_t offset = 0;
    for (int chunk = 0; chunk < probe_chunks && !demuxer.video().found; ++chunk) {
        const bool at_end = !in;
        const size_t used = demuxer.parse(buffer.data(), n, offset, at_end, pieces);
        pieces.clear();
        if (at_end) break;
        offset += used;
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                  buffer.begin());
        n -= used;
        in.read(reinterpret_cast<char*>(buffer.data() + n), static_cast<std::streamsize>(buffer.size() - n));
        n += static_cast<size_t>(in.gcount());
    }
    v.found = demuxer.video().found;
    if (v.found) v.label = demuxer.video().label();
    return v;
}

int check_container(const Args&, JobSettings& s, JobOutcome& outcome) {
    const ContainerVideo v = probe_container(s.input, s.stream);
    if (!is_container(v.kind)) return -1;
    const std::string what = in_quotes(s.input) + " is " + container_words(v.kind);
    if (!v.found && s.force) {
        // Taken as the stream it may be after all: the editor reads it as it is.
        outcome.say(what + " without video that can be edited in place; --force hands it to the editor as it is");
        return -1;
    }
    s.container = v.kind;
    if (!v.found) {
        const std::string stream = s.stream ? "video stream " + std::to_string(s.stream) : "MPEG-1 or MPEG-2 video";
        return refuse(s, {{"container_without_video", what + " without " + stream,
                           s.stream ? "pick a video stream it has with --stream (0 is the first)"
                                    : "give a file with MPEG-1 or MPEG-2 video"}});
    }
    std::vector<Refusal> refusals;
    const char* timing = "the container's time stamps would no longer agree with the video";
    // Pull-down keeps the duration, so its time stamps are rewritten in place; a new rate alone would
    // change the duration, which no rewrite of time stamps can follow.
    const bool retimed = s.given.empty() || s.pulldown || s.remove_pulldown;
    if (!retimed && !s.frame_rate.empty() && s.frame_rate != "keep") {  // keep: each sequence its own rate
        const StreamStart start = read_stream_start(s.input, nullptr, v.kind, s.stream);
        if (start.sequence && frame_rate_text(start.frame_rate_code) != s.frame_rate)
            refusals.push_back({"container_timing",
                                what + ": a frame rate of " + s.frame_rate + " changes the video's timing, and " +
                                    timing,
                                "leave out --frame-rate; " + std::string(allowed_edits)});
    }
    if (!asks_an_edit(s))
        refusals.push_back({"container_nothing_asked", what + " and no edit was asked for",
                            "give --pulldown, --remove-pulldown, --aspect, --field-order, --progressive-sequence, "
                            "--progressive-frame or --timecodes"});
    if (!refusals.empty()) return refuse(s, refusals);
    outcome.say(what + ": its video, " + v.label + ", is edited in place" +
                (retimed ? ", its time stamps rewritten to the new timing," : "") + " and every other byte kept");
    return -1;
}

void run_container_job(const JobSettings& s, JobOutcome& outcome) {
    outcome.output_before = file_state(s.output);
    remember_unfinished_output(s.output);
    run_in_process(host_arguments(s), interrupts, outcome);
    if (!s.json)
        for (const auto& text : outcome.reports) std::printf("%s\n", text.c_str());
    outcome.output_after = file_state(s.output);
}

}  // namespace plughost
