/*
 * Gives the tests whole-file reading and writing, file sizes, and temporary folders that are
 * deleted with their owner. A folder object claims a new random name when constructed and removes
 * the whole tree when destroyed.
 */
#include "files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace support {

Bytes read_file(const std::string& path) {
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

uint64_t file_size(const std::string& path) {
    // stat, not std::filesystem: a folder has a size too, and the editor publishes it.
    struct stat st {};
    // A path that cannot be examined counts as size 0.
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

TempFolder::TempFolder(const std::string& prefix) {
    // create_directory fails on a name that exists, so a name is never shared between processes.
    std::random_device seed;
    std::mt19937_64 names(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / (prefix + "-" + std::to_string(names()));
        std::error_code error;
        // A taken name returns false instead of throwing, and the loop tries another.
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder under " + base.string());
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

const std::string& temp_dir() {
    // Made on first use, shared by later callers, and removed when the process exits normally.
    static TempFolder folder;
    return folder.path();
}

}  // namespace support
