// call LIBRARY FUNCTION ARGS...: one script function, with everything the host saw printed in order.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "commands.h"
#include "hostemu.h"
#include "options.h"

namespace plughost {

namespace {

void print_event(const hostemu::Event& e) {
    using Kind = hostemu::Event::Kind;
    // Registrations match neither test and print nothing.
    if (e.kind == Kind::variable) std::printf("set %s = \"%s\"\n", e.name.c_str(), e.value.c_str());
    if (e.kind == Kind::item) std::printf("trigger %s\n", e.name.c_str());
}

bool parse_number(const std::string& text, int32_t& out) {
    char* end = nullptr;
    // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8.
    long long v = std::strtoll(text.c_str(), &end, 0);
    // Empty text would otherwise pass as 0, since strtoll stops at its terminator. *end catches
    // trailing characters as in "12a", and the range test refuses 4294967295 instead of letting
    // the cast turn it into -1.
    if (text.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

// The library's script functions in the order it registered them, with their argument counts.
int list_functions(const std::string& library) {
    std::string error;
    auto plugin = hostemu::Plugin::load(library_path(library), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    // The raw text is split again because functions() is a map sorted by name and has lost the
    // order. Plugin::load has already refused lists with a name lacking its signature, so the
    // pairs cannot get out of step.
    std::istringstream list(plugin->function_list());
    std::string name, signature;
    std::printf("%s: script functions and their arguments (S text, N number)\n", library.c_str());
    while (list >> name >> signature) {
        size_t count = signature == "0" ? 0 : signature.size();
        std::printf("  %-16s %zu argument%s%s%s\n", name.c_str(), count, count == 1 ? "" : "s",
                    count ? "  " : "", count ? signature.c_str() : "");
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int cmd_call(const Args& args) {
    // Tested before the word count, or a lone help option would be taken for a library to list.
    const bool help = !args.empty() && is_help(call_command, args[0]);
    if (args.size() == 1 && !help) return list_functions(args[0]);
    if (args.size() < 2 || help) {
        std::fputs(help_text(call_command,
                             "usage: plughost call LIBRARY FUNCTION ARGS...  (plughost call LIBRARY lists its "
                             "functions)\n"
                             "  Arguments follow the function's signature: S takes a text, N a number.\n"
                             "  Prints each variable set and item triggered, in order, then the return value.\n",
                             0, "")
                       .c_str(),
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::string error;
    auto plugin = hostemu::Plugin::load(library_path(args[0]), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    const std::string& name = args[1];
    // Both tests are needed: at() below throws for a name that was not registered, and
    // Plugin::call throws for one that is not exported.
    if (!plugin->has_function(name) || !plugin->function(name)) {
        std::fprintf(stderr, "plughost: %s has no script function %s\n", args[0].c_str(), name.c_str());
        return 2;
    }
    const std::string& signature = plugin->functions().at(name);
    // LIBRARY and FUNCTION are not arguments: signature "SN" needs four words in all. At least two
    // are present here, so the subtraction cannot wrap.
    if (args.size() - 2 != signature.size()) {
        std::fprintf(stderr, "plughost: %s takes %zu argument(s) (%s)\n", name.c_str(), signature.size(),
                     signature.empty() ? "none" : signature.c_str());
        return 2;
    }
    std::vector<hostemu::Arg> values;
    for (size_t i = 0; i < signature.size(); ++i) {
        const std::string& word = args[i + 2];
        if (signature[i] == 'S') {
            values.emplace_back(word);
            continue;
        }
        // Anything but S is N here, as parse_function_list refuses other letters.
        int32_t n = 0;
        if (!parse_number(word, n)) {
            std::fprintf(stderr, "plughost: argument %zu of %s must be a number, not '%s'\n", i + 1, name.c_str(),
                         word.c_str());
            return 2;
        }
        values.emplace_back(n);
    }
    auto& host = hostemu::Host::instance();
    // Taken after loading, so the events printed start with the call itself, not with what
    // DLL_Init set.
    size_t first = host.event_count();
    int32_t result = plugin->call(name, values);
    for (const auto& e : host.events_since(first)) print_event(e);
    std::printf("return %d\n", result);
    std::fflush(stdout);
    // The function's own return value is only printed; it does not affect the exit status.
    return 0;
}

}  // namespace plughost
