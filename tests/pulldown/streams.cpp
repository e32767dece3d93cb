/*
 * Makes the short test streams with ffmpeg on first request and keeps them in one temporary folder
 * for the life of the process. Each stream function hands its ffmpeg arguments to make(), which
 * returns the path at once if the file is already there. A new stream is written under a ".tmp"
 * name and renamed when complete, so a failed run is not mistaken for a finished stream. Helpers
 * to run commands and to read and write whole files serve both this code and the tests.
 */
#include "streams.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace streams {
namespace {

struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real name afterwards.
        std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/pulldown-XXXXXX");
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    // Runs at normal process exit, because the one instance is a static local of temp_dir().
    ~TempDir() { run("rm -rf '" + path + "'"); }
};

std::string make(const std::string& name, const std::string& arguments, bool append_end_code) {
    const std::string path = temp_dir() + "/" + name;
    if (access(path.c_str(), F_OK) == 0) return path;
    // Input from /dev/null keeps ffmpeg from reading the test's terminal.
    const std::string command = "ffmpeg -v error -y " + arguments + " -threads 1 '" + path + ".tmp' </dev/null";
    if (run(command) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    if (append_end_code) {
        auto bytes = read_file(path + ".tmp");
        // The MPEG sequence end code, added before the rename so the cached file already has it.
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
        write_file(path + ".tmp", bytes);
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
    return path;
}

}  // namespace

const std::string& temp_dir() {
    static TempDir dir;
    // Created on the first call; initialisation of a static local is thread-safe.
    return dir.path;
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // A command ended by a signal gives -1, so it differs from every real exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    pclose(p);
    return out;
}

std::string film_23976() {
    return make("film.m2v",
                "-f lavfi -i testsrc2=size=720x480:rate=24000/1001 -t 1 -c:v mpeg2video -b:v 4M -g 12 -bf 2 "
                "-f mpeg2video",
                true);
}

std::string interlaced_2997() {
    return make("interlaced.m2v",
                "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -t 1 -vf setfield=tff -c:v mpeg2video -b:v 4M "
                "-g 15 -bf 2 -flags +ilme+ildct -top 1 -f mpeg2video",
                false);
}

std::string wide_25() {
    return make("wide.m2v",
                "-f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -c:v mpeg2video -b:v 4M -g 12 -bf 2 -aspect 16:9 "
                "-seq_disp_ext always -f mpeg2video",
                false);
}

std::string mpeg1_25() {
    return make("mpeg1.m1v",
                "-f lavfi -i testsrc2=size=352x288:rate=25 -t 1 -c:v mpeg1video -b:v 1M -g 12 -bf 2 -f mpeg1video",
                false);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace streams
