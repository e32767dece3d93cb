// plughost: loads the plug-ins through their real binding and drives their script functions.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

void usage() {
    std::fputs(
        "usage: plughost COMMAND ...\n"
        "  pulldown [IN OUT] [options]   copy an MPEG-2 stream, rewriting its headers (pelmark32);\n"
        "                                without IN, the bundled sample to pulldown.m2v\n"
        "  info FILE                     probe a media file (darvion32 DX_GETINFO)\n"
        "  flags FILE                    the picture flags of an MPEG video stream, in display order\n"
        "  play FILE                     play a media file in a window (darvion32)\n"
        "  call LIBRARY FUNCTION ARGS... call a script function; LIBRARY is pelmark32, darvion32 or a path\n"
        "Run a command with --help for its options; plughost --version names the libraries it loads.\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
        std::printf("plughost %s\n", PLUGHOST_VERSION);
        for (const char* name : {"pelmark32", "darvion32"})
            std::printf("%s: %s\n", name, plughost::library_path(name).c_str());
        return 0;
    }
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage();
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    plughost::Args args(argv + 2, argv + argc);
    if (command == "call") return plughost::cmd_call(args);
    if (command == "pulldown") return plughost::cmd_pulldown(args);
    if (command == "info") return plughost::cmd_info(args);
    if (command == "flags") return plughost::cmd_flags(args);
    if (command == "play") return plughost::cmd_play(args);
    std::fprintf(stderr, "plughost: unknown command '%s'\n", command.c_str());
    usage();
    return 2;
}
