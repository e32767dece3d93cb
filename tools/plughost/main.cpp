// plughost: loads the plug-ins through their real binding and drives their script functions.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace plughost {

std::string program_folder() {
    char buffer[4096] = {};
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer - 1);
#else
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
#endif
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string library_path(const std::string& name) {
    if (name != "pelmark32" && name != "darvion32") return name;
#ifdef _WIN32
    return program_folder() + "\\" + name + ".dll";
#else
    return program_folder() + "/lib" + name + ".so";
#endif
}

}  // namespace plughost

namespace {

void usage() {
    std::fputs(
        "usage: plughost COMMAND ...\n"
        "  pulldown [IN OUT] [options]   copy an MPEG-2 stream, rewriting its headers (pelmark32);\n"
        "                                without IN, the bundled sample to pulldown.m2v\n"
        "  info FILE                     probe a media file (darvion32 DX_GETINFO)\n"
        "  play FILE                     play a media file in a window (darvion32)\n"
        "  call LIBRARY FUNCTION ARGS... call a script function; LIBRARY is pelmark32, darvion32 or a path\n"
        "Run a command with --help for its options.\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage();
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    plughost::Args args(argv + 2, argv + argc);
    if (command == "call") return plughost::cmd_call(args);
    if (command == "pulldown") return plughost::cmd_pulldown(args);
    if (command == "info") return plughost::cmd_info(args);
    if (command == "play") return plughost::cmd_play(args);
    std::fprintf(stderr, "plughost: unknown command '%s'\n", command.c_str());
    usage();
    return 2;
}
