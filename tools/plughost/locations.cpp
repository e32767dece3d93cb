// Where plughost finds the libraries and the bundled sample: beside itself (the build tree, the
// Windows folder), else where an installation puts them relative to the program's own folder.
#include <filesystem>
#include <string>

#include "commands.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef PLUGHOST_LIBDIR_FROM_BINDIR
#define PLUGHOST_LIBDIR_FROM_BINDIR "."
#endif
#ifndef PLUGHOST_DATADIR_FROM_BINDIR
#define PLUGHOST_DATADIR_FROM_BINDIR "."
#endif

namespace plughost {
namespace {

#ifdef _WIN32
constexpr const char* separator = "\\";
#else
constexpr const char* separator = "/";
#endif

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// The file beside the program if it is there, else in the installed folder; the first when neither has it.
std::string find_beside_or_installed(const std::string& file, const char* installed_folder) {
    std::string beside = program_folder() + separator + file;
    std::string installed =
        std::filesystem::path(program_folder() + separator + installed_folder + separator + file).lexically_normal().string();
    return exists(beside) || !exists(installed) ? beside : installed;
}

}  // namespace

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
    return find_beside_or_installed(name + ".dll", PLUGHOST_LIBDIR_FROM_BINDIR);
#else
    return find_beside_or_installed("lib" + name + ".so", PLUGHOST_LIBDIR_FROM_BINDIR);
#endif
}

std::string sample_path() { return find_beside_or_installed("sample.m2v", PLUGHOST_DATADIR_FROM_BINDIR); }

}  // namespace plughost
