// plughost: loads the plug-ins through their real binding and drives their script functions.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "in_place_job.h"
#include "json.h"

namespace {

// Goes to standard output when help was asked for and to standard error after a mistake, so a
// script's captured output holds no usage text by accident. The list is written by hand: a new
// command needs a line here and a branch in main.
void usage(FILE* to) {
    std::fputs(
        "usage: plughost COMMAND ...\n"
        "  pulldown [IN OUT] [options]   copy an MPEG-2 stream, rewriting its headers (pelmark32);\n"
        "                                without IN, the bundled sample to pulldown.m2v\n"
        "  info FILE                     probe a media file (darvion32 DX_GETINFO)\n"
        "  flags FILE                    the picture flags of an MPEG video stream, in display order\n"
        "  play FILE                     play a media file in a window (darvion32)\n"
        "  call LIBRARY FUNCTION ARGS... call a script function; LIBRARY is pelmark32, darvion32 or a path\n"
        "  undo FILE                     put FILE back as it was after an in-place edit that did not finish\n"
        "Run a command with --help for its options; plughost --version [--json] names the libraries it\n"
        "loads.\n",
        to);
}

}  // namespace

// Returns the command's own status, or 2 when the words name no command that can be run.
int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "--version")) {
        const bool json = argc == 3 && !std::strcmp(argv[2], "--json");
        if (argc > 2 && !json) {
            std::fprintf(stderr, "plughost: --version takes only --json, not '%s'\n", argv[2]);
            return 2;
        }
        // Filled in both modes but printed only with --json, so one loop serves both forms.
        plughost::Json j;
        j.begin_object().field("version", PLUGHOST_VERSION).begin_object("libraries");
        if (!json) std::printf("plughost %s\n", PLUGHOST_VERSION);
        for (const char* name : {"pelmark32", "darvion32"}) {
            const std::string path = plughost::library_path(name);
            if (!json) std::printf("%s: %s\n", name, path.c_str());
            j.field(name, path);
        }
        // The first end closes "libraries", the second the whole object.
        if (json) std::printf("%s\n", j.end().end().text().c_str());
        return 0;
    }
    // No command at all is a usage error with status 2; a request for help succeeds with 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    plughost::Args args(argv + 2, argv + argc);
    // Stands before the roll-back below, because undo is itself the command that puts a file back.
    if (command == "undo") return plughost::cmd_undo(args);
    // An in-place edit of a file named here that did not finish is undone before anything else.
    if (command == "pulldown" || command == "flags" || command == "info" || command == "play")
        if (int status = plughost::roll_back_named_files(command.c_str(), args); status >= 0) return status;
    // Reached when the roll-back gave a negative status, which means carry on; 0 or more has
    // already ended the run. The words of `call` are not looked through for files to roll back.
    if (command == "call") return plughost::cmd_call(args);
    if (command == "pulldown") return plughost::cmd_pulldown(args);
    if (command == "info") return plughost::cmd_info(args);
    if (command == "flags") return plughost::cmd_flags(args);
    if (command == "play") return plughost::cmd_play(args);
    std::fprintf(stderr, "plughost: unknown command '%s'\n", command.c_str());
    usage(stderr);
    return 2;
}
