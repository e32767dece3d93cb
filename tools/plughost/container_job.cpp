/*
 * Tells whether IN is an MPEG program or transport stream, finds the video asked for in it, turns
 * away jobs such a stream cannot carry, and runs jobs with the core linked into the program.
 * check_container is the centre: it probes either the file on disk or the bytes read ahead from a
 * pipe, and both probes end in the same summary of video and programs. From that it either refuses
 * with exit status 2 or returns -1 with s.container set, which cmd_pulldown later reads to choose
 * run_container_job. The text and JSON helpers put the same findings into words for messages and
 * for --json.
 */
#include "container_job.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands.h"
#include "file_problems.h"
#include "first_headers.h"
#include "job_runners.h"
#include "options.h"
#include "std_paths.h"

namespace plughost {
namespace {

// A file whose first tens of megabytes hold no video is taken to hold none.
constexpr size_t probe_chunk = 1 << 20;
// With chunks of 1 MiB, 64 rounds bound the search to about 64 MiB; less where the demuxer leaves
// bytes unused, since only the freed part of the buffer is refilled.
constexpr int probe_chunks = 64;

// Refusals of a container job; --force does not override them (the container would contradict the
// video), but for a container without video, which --force hands to the editor as a stream.
int refuse(const JobSettings& s, const std::vector<Refusal>& refusals) {
    for (const auto& r : refusals)
        std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", r.problem.c_str(), r.fix.c_str());
    std::fputs("plughost pulldown: the job was not started and no file was touched\n", stderr);
    print_json_refused(s, refusals);
    // check_container hands this on as the exit status; its caller stops on any value of 0 or
    // more, so it must not be -1.
    return 2;
}

// An empty `given` counts as an edit, in step with `retimed` in check_container. Any --frame-rate
// text counts too, "keep" included. An edit option not tested here would, given alone, be refused
// as container_nothing_asked.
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

// A PID outranks stream and program, which are then not named. Stream 2 in program 3 gives "video
// stream 2 in program 3"; stream 0 gives the general wording, as it asks for no particular stream.
std::string video_asked(const container::VideoChoice& c) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "0x%X", c.pid);
    if (c.pid) return std::string("video PID ") + pid;
    const std::string n = c.stream > 0 ? "video stream " + std::to_string(c.stream) : "MPEG-1 or MPEG-2 video";
    return c.program ? n + " in program " + std::to_string(c.program) : n;
}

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

// Program 1 with video PIDs 0x100 and 0x101 and program 2 with its map unread give "program 1:
// video PID 0x100, 0x101; program 2: no map read".
std::string programs_text(const std::vector<container::Program>& programs) {
    std::string t;
    char pid[16];
    for (const container::Program& p : programs) {
        if (!t.empty()) t += "; ";
        t += "program " + std::to_string(p.number) + ":";
        if (!p.map_read) t += " no map read";
        if (p.map_read && p.videos.empty()) t += " no MPEG-1/2 video";
        for (size_t i = 0; i < p.videos.size(); ++i) {
            std::snprintf(pid, sizeof pid, "0x%X", p.videos[i].pid);
            t += (i ? ", " : " video PID ") + std::string(pid);
        }
    }
    return t;
}

// Empty when nothing was passed over, so callers can print the result without a test. `listing`
// changes only the wording: whether the skipped video went unlisted or was copied as it stood.
std::vector<std::string> passed_over_lines(const pulldown::PassedOver& passed, const std::string& input,
                                           bool listing) {
    std::vector<std::string> lines;
    if (passed.lead_bytes)
        lines.push_back(in_quotes(shown_path(input)) + " begins mid-stream: the " + std::to_string(passed.lead_bytes) +
                        " bytes of its video before the first sequence header (" +
                        std::to_string(passed.lead_pictures) + " pictures) " +
                        (listing ? "are not listed" : "are copied unchanged"));
    if (const container::Damage& d = passed.damage; d.packets) {
        std::string at;
        for (uint64_t offset : d.offsets) at += (at.empty() ? "" : ", ") + std::to_string(offset);
        // The packet count may exceed the offsets kept: 5 packets with offsets 188, 376 and 564
        // read "at byte 188, 376, 564, ...".
        if (d.packets > d.offsets.size()) at += ", ...";
        lines.push_back("warning: " + std::to_string(d.packets) +
                        " packets that may hold video could not be read (a transport error, lost sync, a length "
                        "or header that cannot be read) and were passed over, any video in them " +
                        (listing ? "not listed" : "copied unedited") + ": at byte " + at);
    }
    return lines;
}

// Written even when all counts are zero, so the key is there in each object this is called for.
// unreadable_packets can be larger than the length of unreadable_at.
void json_passed_over(Json& j, const pulldown::PassedOver& passed) {
    j.begin_object("passed_over")
        .field("lead_bytes", passed.lead_bytes)
        .field("lead_pictures", passed.lead_pictures)
        .field("unreadable_packets", passed.damage.packets);
    j.begin_array("unreadable_at");
    for (uint64_t offset : passed.damage.offsets) j.value(offset);
    j.end().end();
}

void json_programs(Json& j, const std::vector<container::Program>& programs) {
    j.begin_array("programs");
    for (const container::Program& p : programs) {
        // map_read tells a program known to have no video from one whose map was not read;
        // video_pids may be empty in both.
        j.begin_object().field("program_number", static_cast<uint64_t>(p.number))
            .field("map_pid", static_cast<uint64_t>(p.map_pid)).field("map_read", p.map_read);
        j.begin_array("video_pids");
        for (const container::ProgramVideo& v : p.videos) j.value(static_cast<uint64_t>(v.pid));
        j.end().end();
    }
    j.end();
}

namespace {
// What a demuxer found of the video asked for and of the programs.
ContainerVideo described(ContainerVideo v, const container::Demuxer& demuxer) {
    // The caller has set v.kind already; the label is filled in only when a video was found.
    v.found = demuxer.video().found;
    if (v.found) v.label = demuxer.video().label();
    v.programs = demuxer.programs();
    return v;
}
}  // namespace

ContainerVideo probe_container(const std::string& path, container::VideoChoice video) {
    ContainerVideo v;
    std::error_code ignored;
    // Opening a pipe here could wait for a writer or take bytes the job needs, so only regular
    // files are read.
    if (!std::filesystem::is_regular_file(path, ignored)) return v;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> buffer(probe_chunk);
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    size_t n = static_cast<size_t>(in.gcount());
    const container::Kind kind = container::detect(buffer.data(), n);
    if (!is_container(kind)) return v;
    v.kind = kind;
    container::Demuxer demuxer(v.kind, video);
    std::vector<container::Piece> pieces;
    uint64_t offset = 0;
    // On until the video is found and, in a transport stream, every program is known.
    const bool transport = v.kind != container::Kind::program;
    // The first video found is not enough in a transport stream: stopping there could leave
    // programs out of the list.
    for (int chunk = 0; chunk < probe_chunks && !(demuxer.video().found && (!transport || demuxer.programs_known()));
         ++chunk) {
        // Taken before the parse, so that the last parse is told nothing follows. A file of
        // exactly 1 MiB fills the first read without failing; the next read gets 0 bytes and
        // fails, and the round after it parses what is left as the end.
        const bool at_end = !in;
        const size_t used = demuxer.parse(buffer.data(), n, offset, at_end, pieces);
        // Only what the demuxer learns is wanted here, not the video itself.
        pieces.clear();
        if (at_end) break;
        offset += used;
        // Keeps a packet cut by the chunk's end. If 5,577 packets of 188 bytes are used, 1,048,476
        // of 1,048,576 bytes, the last 100 move to the front and the next read fills in behind
        // them; `offset` stays the file position of the buffer's first byte.
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                  buffer.begin());
        n -= used;
        in.read(reinterpret_cast<char*>(buffer.data() + n), static_cast<std::streamsize>(buffer.size() - n));
        n += static_cast<size_t>(in.gcount());
    }
    return described(v, demuxer);
}

// One parse over what was read ahead. Unless `ended` is true, a video not found may still come
// later, which check_container allows for with look_on.
ContainerVideo probe_bytes(const std::vector<uint8_t>& bytes, bool ended, container::VideoChoice video) {
    ContainerVideo v;
    const container::Kind kind = container::detect(bytes.data(), bytes.size());
    if (!is_container(kind)) return v;
    v.kind = kind;
    container::Demuxer demuxer(v.kind, video);
    std::vector<container::Piece> pieces;
    demuxer.parse(bytes.data(), bytes.size(), 0, ended, pieces);
    return described(v, demuxer);
}

// Must run after the pipe's first bytes are taken and before check_before_job, which reads the
// headers by the s.container set here.
int check_container(const Args&, JobSettings& s, JobOutcome& outcome, const PipedInput& piped) {
    const ContainerVideo v = piped.active() ? probe_bytes(piped.first_bytes(), piped.ended(), s.video)
                                            : probe_container(s.input, s.video);
    if (!is_container(v.kind)) return -1;
    const std::string what = in_quotes(shown_path(s.input)) + " is " + container_words(v.kind);
    if (v.kind == container::Kind::program && (s.video.program || s.video.pid))
        return refuse(s, {{"container_no_programs", what + ", which has no programs or PIDs",
                           "leave out --program and --pid; --stream N picks its video stream 0xE0 + N"}});
    // A pipe read only in part may hold it further on: the job looks for it as it reads.
    const bool look_on = !v.found && piped.active() && !piped.ended();
    if (!v.found && !look_on && s.force) {
        // Taken as the stream it may be after all: the editor reads it as it is.
        outcome.say(what + " without video that can be edited in place; --force hands it to the editor as it is");
        // s.container is left unset on this path, so the later steps do not treat the input as a
        // container.
        return -1;
    }
    s.container = v.kind;
    if (look_on)
        outcome.say(what + ": its first " + amount(piped.first_bytes().size()) + " hold no " + video_asked(s.video) +
                    "; the job looks for it in the rest");
    if (!v.found && !look_on) {
        // Decides the advice only: someone who picked a video is told to pick another, anyone else
        // to give another file.
        const bool chosen = s.video.stream > 0 || s.video.program || s.video.pid;
        const std::string has = v.programs.empty() ? "" : " (" + programs_text(v.programs) + ")";
        return refuse(s, {{"container_without_video", what + " without " + video_asked(s.video) + has,
                           chosen ? "pick a video it has with --pid, --program or --stream (0 is the first)"
                                  : "give a file with MPEG-1 or MPEG-2 video"}});
    }
    std::vector<Refusal> refusals;
    const char* timing = "the container's time stamps would no longer agree with the video";
    // Pull-down keeps the duration, so its time stamps are rewritten in place; a new rate alone would
    // change the duration, which no rewrite of time stamps can follow.
    const bool retimed = s.given.empty() || s.pulldown || s.remove_pulldown;
    if (!retimed && !s.frame_rate.empty() && s.frame_rate != "keep") {  // keep: each sequence its own rate
        const StreamStart start = read_stream_start(s.input, nullptr, v.kind, s.video);
        // Asking for the rate the video already has changes no timing and passes. Where no
        // sequence header was read there is nothing to compare, and no refusal is added.
        if (start.sequence && frame_rate_text(start.frame_rate_code) != s.frame_rate)
            refusals.push_back({"container_timing",
                                what + ": a frame rate of " + s.frame_rate + " changes the video's timing, and " +
                                    timing,
                                "leave out --frame-rate; " + std::string(allowed_edits)});
    }
    // Cannot join the timing refusal above, since a frame rate given already counts as an edit.
    if (!asks_an_edit(s))
        refusals.push_back({"container_nothing_asked", what + " and no edit was asked for",
                            "give --pulldown, --remove-pulldown, --aspect, --field-order, --progressive-sequence, "
                            "--progressive-frame or --timecodes"});
    if (!refusals.empty()) return refuse(s, refusals);
    outcome.say(what + ": its video" + (v.found ? ", " + v.label + "," : "") + " is edited in place" +
                (retimed ? ", its time stamps rewritten to the new timing," : "") + " and every other byte kept");
    return -1;
}

// Also runs plain streams that cmd_pulldown keeps from the script functions, such as video cut
// mid-stream or OUT written directly. The two file states must bracket the run, as they are what
// shows whether OUT changed.
void run_container_job(const JobSettings& s, JobOutcome& outcome) {
    outcome.output_before = file_state(s.output);
    remember_unfinished_output(s.output);
    run_in_process(host_arguments(s), interrupts, outcome, !s.json);
    outcome.output_after = file_state(s.output);
}

}  // namespace plughost
