/*
 * Makes small test streams by running encoder commands through the shell and keeps them in memory
 * by kind. The first get for a kind encodes the file, reads it back and stores it; later calls
 * return the stored stream.
 */
#include "test_streams.h"

#include <map>
#include <stdexcept>

#include "shell.h"

namespace teststreams {
namespace {

using support::must_run;

std::string make(Kind kind, const std::string& dir) {
    const std::string ff = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=";
    const std::string common = " -frames:v 30 -q:v 8 -threads 1 ";
    switch (kind) {
    case Kind::progressive_23976: {
        std::string out = dir + "/progressive_23976.m2v";
        must_run(ff + "24000/1001" + common + "-c:v mpeg2video -g 12 -bf 2 -f mpeg2video " + out);
        // The shell's printf turns the octal escapes into 00 00 01 B7, a sequence end code.
        must_run("printf '\\000\\000\\001\\267' >> " + out);
        return out;
    }
    case Kind::interlaced_2997: {
        std::string out = dir + "/interlaced_2997.m2v";
        must_run(ff + "30000/1001" + common +
            "-vf setfield=tff -flags +ilme+ildct -top 1 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video " + out);
        return out;
    }
    case Kind::wide_25: {
        std::string out = dir + "/wide_25.m2v";
        std::string matrix;
        // Builds the 64 matrix entries as 8,9,...,71, with a comma before each but the first.
        for (int i = 8; i < 72; ++i) matrix += (i > 8 ? "," : "") + std::to_string(i);
        // The huge scene change threshold keeps extra intra pictures out, so 30 frames at -g 10
        // give three groups of ten.
        must_run(ff + "25" + common + "-c:v mpeg2video -g 10 -aspect 16:9 -flags +cgop -sc_threshold 1000000000 "
                                 "-seq_disp_ext always -intra_matrix " + matrix + " -f mpeg2video " + out);
        return out;
    }
    case Kind::mpeg1_25: {
        std::string out = dir + "/mpeg1_25.m1v";
        must_run(ff + "25" + common + "-c:v mpeg1video -g 10 -f mpeg1video " + out);
        return out;
    }
    case Kind::soft_telecine: {
        std::string out = dir + "/soft_telecine.m2v";
        // Raw frames at 23.976 are piped to mpeg2enc, whose -p sets the repeat flags instead of
        // coding extra pictures.
        must_run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=176x144:rate=24000/1001 -frames:v 30 "
            "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b 1500 -p -o " + out + " 2>/dev/null");
        return out;
    }
    case Kind::program_stream: {
        std::string out = dir + "/program.mpg";
        must_run(ff + "25" + common + "-c:v mpeg2video -g 10 -f vob " + out);
        return out;
    }
    }
    throw std::logic_error("unknown stream");
}

}  // namespace

std::string name(Kind kind) {
    switch (kind) {
    case Kind::progressive_23976: return "progressive_23976";
    case Kind::interlaced_2997: return "interlaced_2997";
    case Kind::wide_25: return "wide_25";
    case Kind::mpeg1_25: return "mpeg1_25";
    case Kind::soft_telecine: return "soft_telecine";
    case Kind::program_stream: return "program_stream";
    }
    return "unknown";
}

const Stream& get(Kind kind) {
    // Map nodes do not move when others are added, so a returned reference stays valid until the
    // program ends.
    static std::map<Kind, Stream> made;
    auto it = made.find(kind);
    if (it != made.end()) return it->second;
    Stream s;
    s.path = make(kind, temp_dir());
    s.name = name(kind);
    s.bytes = read_file(s.path);
    // Nothing is stored before this check, so after any failure the next call makes the stream
    // again.
    if (s.bytes.empty()) throw std::runtime_error("empty stream " + s.path);
    return made.emplace(kind, std::move(s)).first->second;
}

}  // namespace teststreams
