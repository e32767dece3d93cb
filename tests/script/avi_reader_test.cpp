// Our AVIFile: which handler a file goes to, and what the RIFF reader finds in AVI files made by
// ffmpeg and in damaged ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "media_files.h"
#include "platform/avifile.h"
#include "riff_builder.h"

namespace {

using test_media::Folder;
using test_media::Streams;

// Lets FileRef give up its reference through the API; unique_ptr does not call it for a null
// pointer.
struct FileDeleter {
    void operator()(IAVIFile* f) const { AVIFileRelease(f); }
};
using FileRef = std::unique_ptr<IAVIFile, FileDeleter>;

// Opens for reading and hands the result to file, releasing whatever file held before. After a
// failure file is empty, and the API must have left the pointer null.
HRESULT open(const std::string& path, FileRef& file) {
    PAVIFILE raw = nullptr;
    HRESULT result = AVIFileOpenA(&raw, path.c_str(), OF_READ, nullptr);
    file.reset(raw);
    if (result != AVIERR_OK) {
        EXPECT_EQ(raw, nullptr);
    }
    return result;
}

// How many streams of the type the file gives, asking for index 0, 1, ... until AVIERR_NODATA.
int count_streams(PAVIFILE file, DWORD type) {
    int n = 0;
    for (;; ++n) {
        PAVISTREAM stream = nullptr;
        // The index counts within the type: in a file with one audio and two video streams, video
        // indexes 0 and 1 succeed and 2 ends the loop with a count of 2.
        HRESULT result = AVIFileGetStream(file, &stream, type, n);
        if (result != AVIERR_OK) {
            // Another error also ends the count, but is recorded as a failure, so a broken stream
            // does not pass for the end of the list.
            EXPECT_EQ(result, AVIERR_NODATA);
            EXPECT_EQ(stream, nullptr);
            return n;
        }
        EXPECT_NE(stream, nullptr);
        // Each stream is released at once, so that just the caller's reference to the file
        // remains.
        AVIStreamRelease(stream);
    }
}

// The folder is shared by the whole suite; each parameter makes its clip anew under the same name,
// "clip.avi".
class AviFromFfmpeg : public ::testing::TestWithParam<Streams> {
protected:
    static void SetUpTestSuite() { folder = new Folder; }
    static void TearDownTestSuite() { delete folder; }
    static Folder* folder;
};
Folder* AviFromFfmpeg::folder = nullptr;

// The stream counts ffprobe sees, found by stream type; no clip information, as for any plain AVI.
TEST_P(AviFromFfmpeg, StreamsMatchFfprobe) {
    std::string path = test_media::make_avi(*folder, "clip.avi", GetParam());
    ASSERT_FALSE(path.empty());
    auto kinds = test_media::probe_stream_kinds(path);
    ASSERT_FALSE(kinds.empty());

    FileRef file;
    ASSERT_EQ(open(path, file), AVIERR_OK);
    EXPECT_EQ(count_streams(file.get(), streamtypeVIDEO), std::count(kinds.begin(), kinds.end(), "video"));
    EXPECT_EQ(count_streams(file.get(), streamtypeAUDIO), std::count(kinds.begin(), kinds.end(), "audio"));
    // Type 0 matches any stream, so the count must equal all the kinds ffprobe lists, whatever
    // they are.
    EXPECT_EQ(count_streams(file.get(), 0), static_cast<int>(kinds.size()));

    // Starts as a non-null dummy, so the check below proves that a refused QueryInterface sets the
    // pointer to null.
    void* clip_info = reinterpret_cast<void*>(1);
    EXPECT_EQ(file->QueryInterface(IID_IAvisynthClipInfo, &clip_info), E_NOINTERFACE);
    EXPECT_EQ(clip_info, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AviFromFfmpeg,
                         ::testing::Values(Streams::video_and_audio, Streams::video_only, Streams::audio_only),
                         [](const auto& info) {
                             return info.param == Streams::video_and_audio ? std::string("VideoAndAudio")
                                    : info.param == Streams::video_only    ? std::string("VideoOnly")
                                                                           : std::string("AudioOnly");
                         });

// The smallest file the tests treat as good: a header list with the main header, one video and one
// audio stream, then an empty "movi" list, since no test here reads frames.
const std::string good_avi = riff::riff_form("AVI ", riff::list("hdrl", riff::avih() + riff::strl("vids") + riff::strl("auds")) +
                                                    riff::list("movi", ""));

// The handler comes from the extension, else from the RIFF form type; nothing else opens.
struct ByType {
    const char* name;
    const char* file;  // written as given; null: not created
    std::string bytes;
    HRESULT expected;
};
// Without this GoogleTest would print the parameter as raw bytes.
void PrintTo(const ByType& c, std::ostream* os) { *os << c.name; }

class HandlerChoice : public ::testing::TestWithParam<ByType> {};

TEST_P(HandlerChoice, OpenResult) {
    Folder folder;
    const ByType& c = GetParam();
    // For a null file name nothing is written, and the path points to a file absent from the new
    // folder.
    std::string path = c.file ? folder.write(c.file, c.bytes) : folder.path("missing.avi");
    FileRef file;
    EXPECT_EQ(open(path, file), c.expected);
    // A file object must come back exactly when the open succeeds.
    EXPECT_EQ(file != nullptr, c.expected == AVIERR_OK);
}

// The two text files show the difference in errors: "notes.txt" finds no handler and gives
// AVIERR_FILEREAD, while "junk.avi" is sent to the AVI reader by its extension and fails there
// with AVIERR_BADFORMAT. In "sub.d/clip" the dot belongs to the folder, so the file counts as
// having no extension and its RIFF form decides.
INSTANTIATE_TEST_SUITE_P(
    Files, HandlerChoice,
    ::testing::Values(ByType{"Missing", nullptr, "", AVIERR_FILEOPEN},
                      ByType{"AviByExtension", "clip.avi", good_avi, AVIERR_OK},
                      ByType{"ExtensionInCapitals", "CLIP.AVI", good_avi, AVIERR_OK},
                      ByType{"AviUnderOtherExtension", "clip.dat", good_avi, AVIERR_OK},
                      ByType{"AviWithoutExtension", "clip", good_avi, AVIERR_OK},
                      ByType{"DotInFolderOnly", "sub.d/clip", good_avi, AVIERR_OK},
                      ByType{"TextFile", "notes.txt", "just some text\n", AVIERR_FILEREAD},
                      ByType{"RiffOfAnotherForm", "tone.wav", riff::riff_form("WAVE", riff::chunk("fmt ", std::string(16, '\0'))),
                             AVIERR_FILEREAD},
                      ByType{"TextNamedAvi", "junk.avi", "just some text\n", AVIERR_BADFORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandlerChoiceEdges, FolderAndBadArgumentsDoNotOpen) {
    Folder folder;
    ::mkdir(folder.path("dir.avi").c_str(), 0700);
    FileRef file;
    // The extension would choose the AVI reader, but a folder is refused as a missing file is.
    EXPECT_EQ(open(folder.path("dir.avi"), file), AVIERR_FILEOPEN);

    // A non-null dummy again: the call has to clear the output pointer even when it rejects its
    // arguments.
    PAVIFILE raw = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&raw, nullptr, OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(raw, nullptr);
    // Writing a.avi here also prepares the next check: the file exists and is good, so OF_WRITE
    // alone is the reason for the refusal.
    EXPECT_EQ(AVIFileOpenA(nullptr, folder.write("a.avi", good_avi).c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
    EXPECT_EQ(AVIFileOpenA(&raw, folder.path("a.avi").c_str(), OF_WRITE, nullptr), AVIERR_UNSUPPORTED);
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_EQ(AVIFileGetStream(nullptr, &stream, streamtypeVIDEO, 0), AVIERR_BADPARAM);
    EXPECT_EQ(stream, nullptr);
}

// Damaged and unusual header lists: every size is checked against its parent and the file.
struct Layout {
    // The stream counts are compared after a successful open, so failing cases leave them at 0.
    const char* name;
    std::string bytes;
    HRESULT expected;
    int video = 0, audio = 0;
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class RiffLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(RiffLayout, OpenResultAndStreams) {
    Folder folder;
    const Layout& c = GetParam();
    FileRef file;
    // The name is "case.avi" throughout, so the extension settles the handler and each result
    // comes from the RIFF reader.
    ASSERT_EQ(open(folder.write("case.avi", c.bytes), file), c.expected);
    if (c.expected != AVIERR_OK) return;
    EXPECT_EQ(count_streams(file.get(), streamtypeVIDEO), c.video);
    EXPECT_EQ(count_streams(file.get(), streamtypeAUDIO), c.audio);
}

using namespace riff;
// Contents of a header list without the list around it, so that cases can wrap it in sizes of
// their own choosing.
const std::string two_streams = avih() + strl("vids") + strl("auds");

// A RIFF size larger than the file is accepted, but a "hdrl", "strl" or "strh" size that runs past
// its parent is AVIERR_BADFORMAT. "ShortHeader" has 11 bytes, one fewer than the 12 of size, tag
// and form type. "OddChunkPadded" has a 3-byte chunk, so the stream list after it is found only if
// the pad byte is skipped. In "ListTooShortForItsType" a LIST of 2 bytes cannot hold its 4-byte
// type; it is passed over and the stream behind it still counts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RiffLayout,
    ::testing::Values(
        Layout{"TwoStreams", good_avi, AVIERR_OK, 1, 1},
        Layout{"StreamsInFileOrder", riff_form("AVI ", list("hdrl", avih() + strl("auds") + strl("vids") + strl("vids"))),
               AVIERR_OK, 2, 1},
        Layout{"OddChunkPadded", riff_form("AVI ", list("hdrl", avih() + chunk("JUNK", "abc") + strl("vids"))), AVIERR_OK, 1, 0},
        Layout{"OtherChunkBeforeHeaderList", riff_form("AVI ", chunk("JUNK", "x") + list("hdrl", two_streams)), AVIERR_OK, 1,
               1},
        Layout{"NoStreams", riff_form("AVI ", list("hdrl", avih())), AVIERR_OK, 0, 0},
        Layout{"RiffSizeBeyondFile", chunk_sized("RIFF", 0xFFFFFFFF, "AVI " + list("hdrl", two_streams)), AVIERR_OK, 1, 1},
        Layout{"RiffSizeZero", chunk_sized("RIFF", 0, "AVI " + list("hdrl", two_streams)), AVIERR_BADFORMAT},
        Layout{"Empty", "", AVIERR_BADFORMAT},
        Layout{"ShortHeader", std::string("RIFF\x10\0\0\0AVI", 11), AVIERR_BADFORMAT},
        Layout{"NotRiff", "RIFX" + le32(4) + "AVI ", AVIERR_BADFORMAT},
        Layout{"NoHeaderList", riff_form("AVI ", list("movi", "")), AVIERR_BADFORMAT},
        Layout{"HeaderListBeyondFile", riff_form("AVI ", list_sized("hdrl", 0xFFFFFFF0, two_streams)), AVIERR_BADFORMAT},
        Layout{"StreamListBeyondHeaderList",
               riff_form("AVI ", list("hdrl", avih() + list_sized("strl", 0x7FFFFFFF, strh("vids")))), AVIERR_BADFORMAT},
        Layout{"StreamHeaderTooShort", riff_form("AVI ", list("hdrl", avih() + list("strl", chunk("strh", "vi")))),
               AVIERR_BADFORMAT},
        Layout{"StreamHeaderBeyondList",
               riff_form("AVI ", list("hdrl", avih() + list("strl", chunk_sized("strh", 0xFFFFFFFF, "vids")))),
               AVIERR_BADFORMAT},
        Layout{"StreamListWithoutHeader", riff_form("AVI ", list("hdrl", avih() + list("strl", chunk("strf", "abcd")))),
               AVIERR_BADFORMAT},
        Layout{"ListTooShortForItsType", riff_form("AVI ", list("hdrl", avih() + chunk("LIST", "st") + strl("vids"))),
               AVIERR_OK, 1, 0},
        Layout{"NoMainHeader", riff_form("AVI ", list("hdrl", strl("vids"))), AVIERR_BADFORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
