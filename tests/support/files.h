// Files for the tests: whole files read and written, sizes, and temporary folders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read (a test then fails on what it expected).
Bytes read_file(const std::string& path);
// Replaces the file with bytes; throws when it cannot.
void write_file(const std::string& path, const Bytes& bytes);
// Its size in bytes as the system gives it (a folder's too); 0 when it does not exist.
uint64_t file_size(const std::string& path);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tests");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// One folder for the whole test process, removed at exit.
const std::string& temp_dir();

}  // namespace support
