/*
 * Builds the MPEG test streams with ffmpeg, each the first time it is asked for, and returns its
 * path. A file already under temp_dir is returned as it stands, so changed arguments take effect
 * only once the old file is gone. Work goes to a .tmp name and is renamed last, so the existence
 * check finds only finished files. The user-data stream is derived from the film stream, which it
 * makes first if needed.
 */
#include "streams.h"

#include <cstdio>
#include <stdexcept>

#include <unistd.h>

namespace streams {
namespace {

std::string make(const std::string& name, const std::string& arguments, bool append_end_code) {
    const std::string path = temp_dir() + "/" + name;
    if (access(path.c_str(), F_OK) == 0) return path;
    // -y overwrites a .tmp left by an interrupted run, and the empty input keeps ffmpeg from
    // reading the terminal.
    const std::string command = "ffmpeg -v error -y " + arguments + " -threads 1 '" + path + ".tmp' </dev/null";
    support::must_run(command);
    if (append_end_code) {
        auto bytes = read_file(path + ".tmp");
        bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
        write_file(path + ".tmp", bytes);
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
    return path;
}

}  // namespace

std::string film_23976() {
    // The explicit -f is needed because the .tmp suffix tells ffmpeg no format.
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

std::string film_with_user_data() {
    const std::string path = temp_dir() + "/film_user_data.m2v";
    if (access(path.c_str(), F_OK) == 0) return path;
    const std::vector<uint8_t> in = read_file(film_23976());
    std::vector<uint8_t> out;
    uint32_t seed = 7;
    auto user_data = [&](size_t length) {
        out.insert(out.end(), {0x00, 0x00, 0x01, 0xB2});
        for (size_t i = 0; i < length; ++i) {
            // Unsigned wraparound and the fixed starting seed give the same bytes on every run.
            seed = seed * 1103515245 + 12345;
            // Zeros, and ones after a single zero, but never two zeros before a one.
            uint8_t byte = (seed >> 16) % 3 == 0 ? 0x00 : static_cast<uint8_t>(seed >> 24);
            const size_t n = out.size();
            if (byte == 0x01 && n >= 2 && out[n - 1] == 0 && out[n - 2] == 0) byte = 0x02;
            out.push_back(byte);
        }
        out.push_back(0xFF);  // no zero runs into the next prefix
    };
    int previous = -1, inserted = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (i + 3 < in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            const int value = in[i + 3];
            const bool after_group = previous == 0xB8 && value == 0x00;
            const bool after_extension = previous == 0xB5 && value == 0x01;
            // Runs before the prefix at i is copied, so the user data lands ahead of the picture
            // or first slice. The first insertion has 51 bytes, the seventh 40000, the eighth 58.
            if (after_group || after_extension) user_data(++inserted % 7 == 0 ? 40000 : 50 + inserted % 300);
            previous = value;
        }
        out.push_back(in[i]);
    }
    write_file(path + ".tmp", out);
    std::rename((path + ".tmp").c_str(), path.c_str());
    return path;
}

}  // namespace streams
