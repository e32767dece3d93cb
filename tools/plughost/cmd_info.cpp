// info FILE: probes a media file through darvion32's DX_GETINFO and prints the variables.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "hostemu.h"

namespace plughost {

int cmd_info(const Args& args) {
    const bool help = !args.empty() && (args[0] == "--help" || args[0] == "-h");
    if (args.size() != 1 || help) {
        std::fputs("usage: plughost info FILE\n"
                   "  Probes FILE through darvion32's DX_GETINFO and prints the eight \"velmor.dx_\" variables.\n"
                   "  Exit status 0 when the file was rendered, 1 when not.\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string error;
    auto plugin = hostemu::Plugin::load(library_path("darvion32"), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    int32_t result = plugin->call("DX_GETINFO", {args[0]});
    auto& host = hostemu::Host::instance();
    for (const char* name : {"velmor.dx_dur", "velmor.dx_width", "velmor.dx_height", "velmor.dx_hasaudio",
                             "velmor.dx_hasvideo", "velmor.dx_frate", "velmor.dx_sarDisplay", "velmor.dx_darDisplay"})
        std::printf("%s = \"%s\"\n", name, host.variable(name).c_str());
    std::printf("return %d\n", result);
    std::fflush(stdout);
    return result == 0 ? 0 : 1;
}

}  // namespace plughost
