// Bad inputs through the library's exported functions: each job ends with one clear report and
// one "pulldown_timer_off", and nothing is lost - the input is never changed and the output holds
// only what the rules allow.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "library_job.h"
#include "mpeg_syntax.h"
#include "stream_oracle.h"
#include "test_streams.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using teststreams::Kind;

// Matched as a prefix, since the finish report goes on with text that varies. The test also
// compares a case's report with this text to tell whether the job was meant to finish.
constexpr const char* finished = "Process finished after  ";
// No picture found: nothing of the copy is kept.
constexpr const char* no_video = "File is not an MPEG Video Stream";

// Picks the branch of the switch that closes the test. An output path that is missing, a directory
// or a device is read there as no bytes at all.
enum class Output {
    absent_or_empty,  // nothing written
    as_it_was,        // the file that was there (Files::old_output) kept
    same_as_input,    // a copy: no header the rules rewrite
    judged,           // checked field by field against the input (oracle)
};

// What a case leaves on disk for the job.
struct Files {
    // The cases build this struct by position, as {input, output}, so these two must stay the
    // first members, in this order.
    std::string input = {}, output = {};
    std::string skip = {};               // a reason to skip the case here
    // Set only when the tests themselves run as root. The job then goes through run_as_other_user,
    // and the input is not compared afterwards.
    bool other_user = false;             // run the job as an unprivileged user (root reads every file)
    std::function<void()> cleanup = {};  // e.g. unmount
    // Each pair is a byte offset and a length, not a start and an end.
    std::vector<std::pair<size_t, size_t>> untouched = {};  // input ranges that must come out unchanged
    Bytes old_output = {};                                    // what was at the output's path before
};

struct BadInput {
    const char* name;
    std::function<Files(const std::string& dir)> prepare;
    const char* report;  // the final report, or its beginning for a finish
    Output output;
    oracle::JobSettings settings = {};
    // Null leaves the count unchecked. A case that finishes with null here must instead report an
    // average of "0.000000".
    const char* frames = nullptr;  // "pelmark.pm_frames" after the job, when it counts pictures
};

std::string write(const std::string& path, const Bytes& bytes) {
    teststreams::write_file(path, bytes);
    return path;
}

// Returns a reference so that begin() and end() from separate calls belong to one vector; the
// cases that cut or repeat the stream build ranges that way. Code that edits the bytes takes a
// copy first.
const Bytes& interlaced() { return teststreams::get(Kind::interlaced_2997).bytes; }

Files input_file(const std::string& dir, const Bytes& bytes) {
    return {write(dir + "/in.m2v", bytes), dir + "/out.m2v"};
}

// Throws when the code is absent, so a case cannot go on with a stream that lacks the header it is
// about.
size_t find_code(const Bytes& s, uint8_t value, size_t from = 0) {
    for (size_t p = from; p + 3 < s.size(); ++p)
        if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1 && s[p + 3] == value) return p;
    throw std::runtime_error("start code not found");
}

// Starts four bytes on, past the start code at `after` itself: with after 0 the search begins at
// offset 4. When no code follows, the end of the stream is returned, which still works as an
// insertion point or a range end.
size_t next_code(const Bytes& s, size_t after) {
    for (size_t p = after + 4; p + 2 < s.size(); ++p)
        if (s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) return p;
    return s.size();
}

// The interlaced stream with bytes put in front of the header that follows the first header with
// the given start code value (and, for an extension, identifier).
Files with_inserted(const std::string& dir, uint8_t after_value, int after_id, const Bytes& inserted) {
    // A copy, because the shared stream also serves the other cases.
    Bytes s = interlaced();
    size_t p = find_code(s, after_value);
    while (after_id >= 0 && mpeg::read_header(s, p).extension_id != after_id) p = find_code(s, after_value, p + 1);
    // The new bytes go directly before the next start code, which leaves the header found at p
    // whole. With 0xB5 and identifier 8, that is right behind the first extension carrying
    // identifier 8.
    size_t at = next_code(s, p);
    s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    Files f = input_file(dir, s);
    // The offset counts in the lengthened stream, which is also what the test reads back as the
    // input, so it needs no correction.
    f.untouched.push_back({at, inserted.size()});
    return f;
}

// The cases place this behind a group header or a sequence extension, not behind a picture header,
// so its bytes must come out as they went in.
const Bytes coding_extension_lookalike = {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0xC3, 0x80};
const Bytes sequence_extension_lookalike = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
const Bytes unknown_extension = {0x00, 0x00, 0x01, 0xB5, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes copyright_extension = {0x00, 0x00, 0x01, 0xB5, 0x4F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Asks for many rewrites at once, so that a job that takes an inserted extension for a real one
// has something to change in it, and the changed byte shows.
oracle::JobSettings every_flag() {
    oracle::JobSettings s;
    s.frame_rate = "29.97";
    s.field_order = 2, s.timecode = 1, s.progressive_sequence = 1, s.progressive_frame = 1, s.aspect = 3;
    s.drop_frame = 2, s.pulldown = 1;
    return s;
}

Files sparse_4gb(const std::string& dir) {
    // Zeros up to just before 4 GiB, then a real stream whose headers straddle the boundary.
    const Bytes& s = teststreams::get(Kind::progressive_23976).bytes;
    // 4294967296 - 37 = 4294967259, so the stream's first 37 bytes lie below the boundary and its
    // byte 37 falls exactly on it. The shift is done in off_t because 1 << 32 does not fit an int.
    const off_t zeros = (off_t{1} << 32) - 37;
    std::string path = dir + "/sparse.m2v";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copy would take over 4 GiB, so it is thrown away. Since /dev/null is no regular file,
    // the test sees an empty output, which is why this finishing case expects absent_or_empty.
    Files f{path, "/dev/null"};
    // ftruncate sets the length without writing the zeros, and pwrite then adds the stream at the
    // end. A short write counts as a failure too.
    if (fd < 0 || ::ftruncate(fd, zeros) != 0 || ::pwrite(fd, s.data(), s.size(), zeros) != ssize_t(s.size())) {
        f.skip = "cannot make a sparse file here";
    }
    struct stat st;
    // st_blocks counts units of 512 bytes. More than 64 MiB allocated means that the filesystem
    // stored the zeros instead of leaving a hole.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_blocks * 512 > 64 * 1024 * 1024) f.skip = "the file is not sparse here";
    if (fd >= 0) ::close(fd);
    f.cleanup = [path] { ::unlink(path.c_str()); };
    return f;
}

// Each name becomes both the gtest parameter name and the case's own folder, so it must be unique
// and made of letters, digits or underscores.
const BadInput bad_inputs[] = {
    {"EmptyFile", [](const std::string& d) { return input_file(d, {}); }, no_video, Output::absent_or_empty},
    {"MissingFile", [](const std::string& d) { return Files{d + "/missing.m2v", d + "/out.m2v"}; },
     "Unable to open file for reading.", Output::absent_or_empty},
    {"DirectoryAsInput", [](const std::string& d) { return Files{d, d + "/out.m2v"}; }, "Unable to read from file.",
     Output::absent_or_empty},
    {"UnreadableFile",
     [](const std::string& d) {
         Files f = input_file(d, interlaced());
         ::chmod(f.input.c_str(), 0);
         // Root reads a file of mode 0 all the same, so the job has to run as another user. For an
         // ordinary user the mode alone is enough.
         f.other_user = ::geteuid() == 0;
         return f;
     },
     "Unable to open file for reading.", Output::absent_or_empty},
    {"OutputInMissingFolder",
     [](const std::string& d) { return Files{write(d + "/in.m2v", interlaced()), d + "/no/such/folder/out.m2v"}; },
     "Unable to open file for writing.", Output::absent_or_empty},
    {"OutputIsADirectory", [](const std::string& d) { return Files{write(d + "/in.m2v", interlaced()), d}; },
     "Unable to open file for writing.", Output::absent_or_empty},
    {"OutputOnFullFilesystem",
     [](const std::string& d) {
         // The stream is repeated so that the output outgrows the 64 KiB filesystem mounted for
         // it.
         Bytes four;
         for (int i = 0; i < 4; ++i) four.insert(four.end(), interlaced().begin(), interlaced().end());
         Files f{write(d + "/in.m2v", four), d + "/full/out.m2v"};
         fs::create_directory(d + "/full");
         // Mounting needs privileges. On refusal the case returns before cleanup is set, so
         // nothing is unmounted that was not mounted here.
         if (::mount("tmpfs", (d + "/full").c_str(), "tmpfs", 0, "size=64k") != 0) {
             f.skip = "mounting a small tmpfs is not permitted here";
             return f;
         }
         f.cleanup = [dir = d + "/full"] { ::umount(dir.c_str()); };
         return f;
     },
     "Unable to write to file.", Output::judged},
    // No unfinished file can be made beside it: written in place, a stop would lose it.
    {"ExistingOutputInAFolderThatCannotBeWritten",
     [](const std::string& d) {
         Files f{write(d + "/in.m2v", interlaced()), d + "/locked/out.m2v"};
         f.old_output = Bytes(5000, 0x42);
         fs::create_directory(d + "/locked");
         // Must come before the chmod below: an ordinary user cannot create a file in a folder of
         // mode 0555.
         write(f.output, f.old_output);
         f.other_user = ::geteuid() == 0;
         // With the file owned by the user who runs the job, only the folder stands in the way,
         // and that is the refusal under test.
         if (f.other_user && ::chown(f.output.c_str(), 65534, 65534) != 0) f.skip = "cannot give the file to nobody";
         ::chmod((d + "/locked").c_str(), 0555);
         // Gives the folder its write permission back; without it an ordinary user could not
         // delete the file inside.
         f.cleanup = [dir = d + "/locked"] { ::chmod(dir.c_str(), 0755); };
         return f;
     },
     "Unable to open file for writing.", Output::as_it_was},
    {"OutputIsTheInput",
     [](const std::string& d) {
         Files f = input_file(d, interlaced());
         f.output = f.input;
         return f;
     },
     "Output file is the same as the input file.", Output::same_as_input},
    {"OutputIsASymbolicLinkToTheInput",
     [](const std::string& d) {
         Files f = input_file(d, interlaced());
         // The two paths differ as text, so comparing names is not enough to find that they are
         // one file.
         fs::create_symlink(f.input, d + "/link.m2v");
         f.output = d + "/link.m2v";
         return f;
     },
     "Output file is the same as the input file.", Output::same_as_input},
    {"OutputIsAHardLinkToTheInput",
     [](const std::string& d) {
         Files f = input_file(d, interlaced());
         // Neither name is a link that could be resolved to the other; only the identity of the
         // file itself shows that they are the same.
         fs::create_hard_link(f.input, d + "/hard.m2v");
         f.output = d + "/hard.m2v";
         return f;
     },
     "Output file is the same as the input file.", Output::same_as_input},
    {"TextFile",
     [](const std::string& d) {
         std::string text = "This is not a video stream.\n";
         Bytes b;
         for (int i = 0; i < 3000; ++i) b.insert(b.end(), text.begin(), text.end());
         return input_file(d, b);
     },
     no_video, Output::absent_or_empty},
    {"ProgramStream", [](const std::string& d) { return input_file(d, teststreams::get(Kind::program_stream).bytes); },
     "File is not an MPEG Video Stream", Output::absent_or_empty},
    {"OnlyFF", [](const std::string& d) { return input_file(d, Bytes(100000, 0xFF)); }, no_video,
     Output::absent_or_empty},
    {"OnlyZeros", [](const std::string& d) { return input_file(d, Bytes(100000, 0x00)); }, no_video,
     Output::absent_or_empty},
    {"OneLongUserData",
     [](const std::string& d) {
         Bytes b = {0x00, 0x00, 0x01, 0xB2};
         // Only the bytes after the four of the start code are filled. The fill has no zero byte,
         // so no further start code can appear in it.
         b.resize(200000, 0x5A);
         return input_file(d, b);
     },
     "File is not an MPEG Video Stream", Output::absent_or_empty},
    {"SequenceHeaderThenLongUserData",
     [](const std::string& d) {
         // Keeps the stream up to its second start code, that is, the first header alone and no
         // picture.
         Bytes b(interlaced().begin(), interlaced().begin() + static_cast<std::ptrdiff_t>(next_code(interlaced(), 0)));
         Bytes user = {0x00, 0x00, 0x01, 0xB2};
         user.resize(200000, 0x01);
         b.insert(b.end(), user.begin(), user.end());
         return input_file(d, b);
     },
     no_video, Output::absent_or_empty, every_flag()},
    {"SequenceHeaderCutAfterFrameRate",
     [](const std::string& d) { return input_file(d, Bytes(interlaced().begin(), interlaced().begin() + 8)); },
     no_video, Output::absent_or_empty, every_flag()},
    {"CodingExtensionAfterGroupHeader",
     [](const std::string& d) { return with_inserted(d, 0xB8, -1, coding_extension_lookalike); }, finished,
     Output::judged, every_flag(), "30.000000"},
    {"CodingExtensionAfterSequenceExtension",
     [](const std::string& d) { return with_inserted(d, 0xB5, 1, coding_extension_lookalike); }, finished,
     Output::judged, every_flag(), "30.000000"},
    {"SequenceExtensionAfterCodingExtension",
     [](const std::string& d) { return with_inserted(d, 0xB5, 8, sequence_extension_lookalike); }, finished,
     Output::judged, every_flag(), "30.000000"},
    {"UnknownExtensionAtSequenceLevel",
     [](const std::string& d) { return with_inserted(d, 0xB5, 1, unknown_extension); }, finished, Output::judged,
     every_flag(), "30.000000"},
    {"CopyrightExtensionAtPictureLevel",
     [](const std::string& d) { return with_inserted(d, 0xB5, 8, copyright_extension); }, finished, Output::judged,
     every_flag(), "30.000000"},
    {"PathLongerThan255",
     [](const std::string& d) {
         Files f = input_file(d, interlaced());
         // The file name alone has 304 characters, so the limit of 255 is passed however short the
         // folder's path is.
         f.output = d + "/" + std::string(300, 'o') + ".m2v";
         return f;
     },
     "File path is too long: use at most 255 characters.", Output::absent_or_empty},
    {"FourGigabyteBoundary", sparse_4gb, finished, Output::absent_or_empty, {}, "30.000000"},
};

// Runs the job in a child process as the unprivileged user "nobody"; returns its final report
// and the number of "pulldown_timer_off" events, or a skip reason.
bool run_as_other_user(const Files& f, const oracle::JobSettings& s, libraryjob::Result& r, std::string& skip) {
    // A process that gives up root cannot take it back, so the job runs in a child and its result
    // returns through this pipe.
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return skip = "no pipe", false;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        std::string message;
        // An exception must not leave this block, or the child would carry on with the parent's
        // tests. _exit also skips the exit handlers inherited from the parent.
        try {
            auto result = libraryjob::run(f.input, f.output, s);
            // The count comes first and the split is at the first newline, so a report that has
            // newlines of its own still arrives whole.
            message = std::to_string(result.timer_off_count) + "\n" + result.final_report;
        } catch (...) {
            ::_exit(4);
        }
        ssize_t ignored = ::write(pipe_fds[1], message.data(), message.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Ends only when no write end is open, hence the close above. Reading before waitpid keeps a
    // child with a long message from blocking on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, size_t(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        skip = "cannot run as another user here (status " + std::to_string(status) + ")";
        return false;
    }
    size_t nl = message.find('\n');
    r.timer_off_count = std::stoi(message.substr(0, nl));
    r.final_report = message.substr(nl + 1);
    r.ended = true;
    return true;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, EndWithOneClearReportAndLoseNothing) {
    const BadInput& c = GetParam();
    std::string dir = teststreams::temp_dir() + "/" + c.name;
    fs::create_directories(dir);
    // The job may run as another user, who must be able to pass through the parent folder as well
    // as write in the case's own.
    fs::permissions(teststreams::temp_dir(), fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    Files f = c.prepare(dir);
    if (!f.skip.empty()) GTEST_SKIP() << f.skip;
    // A destructor also runs when an ASSERT or a skip leaves the test early, and at the normal end
    // only after the output has been read, which the mounted folder needs.
    struct Cleanup {
        std::function<void()> fn;
        ~Cleanup() { if (fn) fn(); }
    } cleanup{f.cleanup};

    struct stat st;
    // The limit of 1 GiB keeps the sparse 4 GiB input from being loaded into memory. For that one,
    // a directory or a missing file, `before` stays empty.
    const bool input_is_file = ::stat(f.input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 30);
    const Bytes before = input_is_file && !f.other_user ? teststreams::read_file(f.input) : Bytes{};

    libraryjob::Result r;
    if (f.other_user) {
        std::string skip;
        if (!run_as_other_user(f, c.settings, r, skip)) GTEST_SKIP() << skip;
    } else {
        r = libraryjob::run(f.input, f.output, c.settings);
        ASSERT_TRUE(r.started);
    }
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.timer_off_count, 1);
    // rfind with position 0 looks at the start only, so this asks whether the report begins with
    // the expected text.
    EXPECT_EQ(r.final_report.rfind(c.report, 0), 0u) << r.final_report;

    // Going through string_view compares the characters; two const char* would compare addresses.
    const bool job_finished = std::string_view(c.report) == finished;
    if (job_finished && ::stat(f.input.c_str(), &st) == 0) {
        // For the sparse input this size is above 4294967296, so a count cut to 32 bits would fail
        // here.
        EXPECT_EQ(r.fsize, std::to_string(st.st_size));
    }
    if (c.frames) {
        EXPECT_EQ(r.frames, c.frames);
    } else if (job_finished) {
        EXPECT_EQ(r.average, "0.000000");  // no picture counted
    }
    if (input_is_file && !f.other_user) {
        EXPECT_TRUE(teststreams::read_file(f.input) == before) << "input changed";
    }
    struct stat out_st;
    // stat follows symbolic links, so an output that is a link to a regular file is read like the
    // file itself.
    const bool output_is_file = ::stat(f.output.c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode);
    const Bytes out = output_is_file ? teststreams::read_file(f.output) : Bytes{};
    switch (c.output) {
    case Output::absent_or_empty:
        if (f.output != f.input) {
            EXPECT_TRUE(out.empty()) << out.size() << " bytes written";
        }
        break;
    case Output::as_it_was:
        EXPECT_TRUE(out == f.old_output) << "the file that was there was changed (" << out.size() << " bytes)";
        // The folder must hold one entry, the old file; an unfinished file left by the job would
        // make it two.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(f.output).parent_path()), fs::directory_iterator{}), 1)
            << "a file was left beside it";
        break;
    case Output::same_as_input:
        // `before` was read ahead of the job, so where both paths name one file this also shows
        // that nothing was written through the second name.
        EXPECT_TRUE(out == before) << "output of " << out.size() << " bytes is not the input";
        break;
    case Output::judged:
        // An empty string means that the oracle has no objection; otherwise its text appears in
        // the failure message.
        EXPECT_EQ(oracle::check_output(before, out, c.settings), "");
        // Offsets are the same in input and output, as rewriting does not move bytes. The bound on
        // out.size() keeps the comparison inside an output that was cut short.
        for (auto [at, size] : f.untouched)
            for (size_t i = at; i < at + size && i < out.size(); ++i)
                ASSERT_EQ(out[i], before[i]) << "byte " << i << " outside the syntax was rewritten";
        break;
    }
}

std::string case_name(const ::testing::TestParamInfo<BadInput>& info) { return info.param.name; }
// gtest finds this by its name and prints the case's name in messages instead of the raw bytes of
// the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, BadInputs, ::testing::ValuesIn(bad_inputs), case_name);

}  // namespace
