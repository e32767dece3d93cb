// info FILE: probes a media file through darvion32's DX_GETINFO and prints the variables.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "commands.h"
#include "container_job.h"
#include "file_problems.h"
#include "first_headers.h"
#include "hostemu.h"
#include "json.h"
#include "options.h"
#include "stream_flags.h"

namespace plughost {

int cmd_info(const Args& words) {
    // --json anywhere: the same variables as one JSON object, keyed by their names.
    Args args;
    bool json = false;
    for (const auto& w : words) {
        if (is_option(info_command, "--json", w))
            json = true;
        else
            args.push_back(w);
    }
    const bool help = !args.empty() && is_help(info_command, args[0]);
    if (args.size() != 1 || help) {
        std::fputs(help_text(info_command,
                             "usage: plughost info FILE [--json]\n"
                             "  Probes FILE through darvion32's DX_GETINFO and prints the eight \"velmor.dx_\" "
                             "variables.\n"
                             "  Exit status 0 when the file was rendered, 1 when not.\n",
                             0, "")
                       .c_str(),
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string error;
    auto plugin = hostemu::Plugin::load(library_path("darvion32"), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    PipeReader pipe;
    if (std::string why = wait_for_writer(args[0], pipe_wait_ms, pipe); !why.empty()) {
        std::fprintf(stderr, "plughost info: cannot read '%s': %s\n", args[0].c_str(), why.c_str());
        return 1;
    }
    int32_t result = plugin->call("DX_GETINFO", {args[0]});
    auto& host = hostemu::Host::instance();
    const char* const names[] = {"velmor.dx_dur",      "velmor.dx_width",   "velmor.dx_height",
                                 "velmor.dx_hasaudio", "velmor.dx_hasvideo", "velmor.dx_frate",
                                 "velmor.dx_sarDisplay", "velmor.dx_darDisplay"};
    // The probe says only that the file did not render; the system says why it could not be read.
    std::string why = result == 0 ? "" : read_problem(args[0]);
    std::string problem = why.empty() ? "" : "cannot read " + in_quotes(args[0]) + ": " + why;
    if (!problem.empty()) std::fprintf(stderr, "plughost info: %s\n", problem.c_str());
    // An MPEG video elementary stream's own aspect code, which in MPEG-1 is a pixel shape.
    std::optional<StreamStart> start;
    // A transport stream's programs, each with its video's PIDs, for --program and --pid.
    std::vector<container::Program> programs;
    if (std::error_code ec; std::filesystem::is_regular_file(args[0], ec)) {
        if (result == 0) {
            start = read_stream_start(args[0]);
            if (!start->sequence) start.reset();
        }
        programs = probe_container(args[0], {}).programs;
    }
    if (json) {
        Json j;
        j.begin_object().field("file", args[0]).field("return", static_cast<int>(result));
        j.begin_object("variables");
        for (const char* name : names) j.field(name, host.variable(name));
        j.end();
        // The same values as numbers; the variables above keep the library's texts.
        auto v = [&](const char* name) { return host.variable(std::string("velmor.dx_") + name); };
        j.begin_object("values").number("duration", v("dur")).number("width", v("width"))
            .number("height", v("height")).field("has_audio", v("hasaudio") == "1")
            .field("has_video", v("hasvideo") == "1").number("frame_rate", v("frate")).end();
        if (start)
            j.begin_object("video_sequence")
                .field("mpeg2", start->mpeg2)
                .field("aspect_ratio_information", start->aspect_ratio_information)
                .field("aspect", aspect_text(start->aspect_ratio_information, start->mpeg2))
                .end();
        if (!programs.empty()) json_programs(j, programs);
        if (!problem.empty()) j.field("error", problem);
        j.end();
        std::printf("%s\n", j.text().c_str());
    } else {
        for (const char* name : names) std::printf("%s = \"%s\"\n", name, host.variable(name).c_str());
        if (start)
            std::printf("%s aspect_ratio_information %u (%s)\n", start->mpeg2 ? "MPEG-2" : "MPEG-1",
                        start->aspect_ratio_information, aspect_text(start->aspect_ratio_information, start->mpeg2));
        if (!programs.empty()) std::printf("programs: %s\n", programs_text(programs).c_str());
        std::printf("return %d\n", result);
    }
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

}  // namespace plughost
