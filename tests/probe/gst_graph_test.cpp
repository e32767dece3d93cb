// Our COM runtime and the GStreamer filter graph, called the way the probe and the
// players call them, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "files.h"
#include "graph/graph.h"
#include "media_files.h"
#include "platform/com/com_runtime.h"

namespace {

using media_files::path;

// The backend registers its filter graph with the runtime, as the probe and the players have it do
// before they initialise COM.
const bool classes_registered = (platform::register_media_classes(), true);

TEST(ComRuntime, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(platform::com::initialisation_depth(), 2);
    int dummy = 0;
    EXPECT_EQ(CoInitialize(&dummy), E_INVALIDARG);
    EXPECT_EQ(platform::com::initialisation_depth(), 2);
    HRESULT other_thread = E_FAIL, other_create = S_OK;
    std::thread([&] {
        void* object = nullptr;
        other_create = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object);
        other_thread = CoInitialize(nullptr);
        CoUninitialize();
    }).join();
    EXPECT_EQ(other_create, CO_E_NOTINITIALIZED);
    EXPECT_EQ(other_thread, S_OK);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(platform::com::initialisation_depth(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST(ComRuntime, StringsKeepTheirLength) {
    const WCHAR caption[] = {'Q', 'U', 0xE9, 'L', 0};
    BSTR text = SysAllocString(caption);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(std::u16string(text), std::u16string(caption));
    SysFreeString(text);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

HRESULT refusing_factory(REFIID, void** object) {
    *object = nullptr;
    return E_OUTOFMEMORY;
}

TEST(ComRuntime, CreationGoesThroughTheClassRegistry) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    void* object = nullptr;
    const CLSID unknown = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, 3, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    auto builtin = platform::com::register_class(CLSID_FilterGraph, refusing_factory);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, &object), E_OUTOFMEMORY);
    EXPECT_EQ(platform::com::register_class(CLSID_FilterGraph, builtin), &refusing_factory);

    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, &object), S_OK);
    auto* builder = static_cast<IGraphBuilder*>(object);
    // Every graph interface, and nothing else.
    for (const IID* iid : {&IID_IUnknown, &IID_IMediaControl, &IID_IMediaEvent, &IID_IMediaPosition, &IID_IVideoWindow,
                           &IID_IBasicVideo, &IID_IBasicVideo2, &IID_IBasicAudio}) {
        void* part = nullptr;
        EXPECT_EQ(builder->QueryInterface(*iid, &part), S_OK);
        ASSERT_NE(part, nullptr);
        static_cast<IUnknown*>(part)->Release();
    }
    void* part = &object;
    EXPECT_EQ(builder->QueryInterface(unknown, &part), E_NOINTERFACE);
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(builder->Release(), 0u);
    CoUninitialize();
}

// One file rendered by a real graph, with its interfaces.
struct Graph {
    IGraphBuilder* builder = nullptr;
    IMediaControl* control = nullptr;  // asked for before rendering: a graph that may be run
    IBasicVideo2* video = nullptr;
    IBasicAudio* audio = nullptr;
    IMediaPosition* position = nullptr;
    HRESULT rendered = E_FAIL;

    explicit Graph(const std::string& file, bool to_run = false) {
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));  // S_FALSE for a second graph of the thread
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&builder)),
                  S_OK);
        if (to_run) builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        builder->QueryInterface(IID_IBasicVideo2, reinterpret_cast<void**>(&video));
        builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
        builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
        graph::WidePath wide;
        EXPECT_TRUE(graph::widen_path(file.c_str(), wide));
        rendered = builder->RenderFile(wide.wide, nullptr);
    }
    ~Graph() {
        if (control) control->Release();
        position->Release();
        audio->Release();
        video->Release();
        EXPECT_EQ(builder->Release(), 0u);
        CoUninitialize();
    }
};

TEST(GstGraph, RenderResultsSayWhichStreamsRendered) {
    const struct {
        const char* file;
        HRESULT expected;
    } cases[] = {
        {"movie.mp4", S_OK},
        {"program.mpg", S_OK},
        {"elementary.m2v", S_OK},
        {"sound.wav", S_OK},
        {"undecodable_audio.mkv", VFW_S_AUDIO_NOT_RENDERED},
        {"undecodable_video.mkv", VFW_S_VIDEO_NOT_RENDERED},
        // One of two audio streams rendered.
        {"one_undecodable_audio.mkv", VFW_S_PARTIAL_RENDER},
        {"missing.avi", HRESULT_FILE_NOT_FOUND},
        {"missing/clip.avi", HRESULT_PATH_NOT_FOUND},
        {"\xE9t\xE9.mpg", HRESULT_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Graph g(path(c.file));
        EXPECT_EQ(g.rendered, c.expected) << std::hex << uint32_t(g.rendered);
    }
}

// What nothing can read fails with one of the two "cannot render" codes; a folder is refused
// like on Windows, and a pipe without waiting for a writer.
TEST(GstGraph, UnreadableFilesFailToRender) {
    const support::TempFolder temp("gst-graph");
    const std::string folder = temp.path();
    const std::string fifo = folder + "/pipe.mpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {path("text.txt"), path("undecodable_only.mka"), fifo, std::string(folder)}) {
        SCOPED_TRACE(file);
        Graph g(file);
        EXPECT_TRUE(g.rendered == VFW_E_CANNOT_RENDER || g.rendered == VFW_E_UNSUPPORTED_STREAM ||
                    (file == folder && g.rendered == E_ACCESSDENIED))
            << std::hex << uint32_t(g.rendered);
    }
}

// The widened name maps back to the file's own bytes, also when they are not UTF-8.
TEST(GstGraph, WidenedPathFindsTheFileByteForByte) {
    Graph g(path("caf\xE9.wav"));
    EXPECT_EQ(g.rendered, S_OK);
    REFTIME duration = 0;
    EXPECT_EQ(g.position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, media_files::fraction(media_files::ffprobe(path("sound.wav")).format["duration"]), 1e-6);
}

// The readers against ffprobe: size, time per frame, the preferred ratio (the display ratio
// for non-square pixels, the native size for square ones), and what an audio-only graph refuses.
TEST(GstGraph, ReadersAnswerWhatTheStreamsHold) {
    for (const char* file : {"program.mpg", "movie.mp4", "elementary.m2v", "movie.mkv", "sound.mp3"}) {
        SCOPED_TRACE(file);
        auto info = media_files::ffprobe(path(file));
        Graph g(path(file));
        ASSERT_EQ(g.rendered, S_OK);
        LONG width = -1, height = -1, x = -1, y = -1, volume = 1;
        REFTIME per_frame = -1;
        HRESULT size = g.video->GetVideoSize(&width, &height);
        if (info.video.empty()) {
            EXPECT_TRUE(FAILED(size));
            EXPECT_TRUE(FAILED(g.video->get_AvgTimePerFrame(&per_frame)));
            EXPECT_TRUE(FAILED(g.video->GetPreferredAspectRatio(&x, &y)));
        } else {
            EXPECT_EQ(size, S_OK);
            EXPECT_EQ(width, std::stol(info.video["width"]));
            EXPECT_EQ(height, std::stol(info.video["height"]));
            EXPECT_EQ(g.video->get_AvgTimePerFrame(&per_frame), S_OK);
            EXPECT_NEAR(per_frame, 1.0 / media_files::fraction(info.video["avg_frame_rate"]), 1e-9);
            EXPECT_EQ(g.video->GetPreferredAspectRatio(&x, &y), S_OK);
            std::string sar = info.video["sample_aspect_ratio"];
            if (sar == "1:1" || sar == "N/A" || sar.empty()) {
                EXPECT_EQ(x, width);
                EXPECT_EQ(y, height);
            } else {
                EXPECT_EQ(std::to_string(x) + ":" + std::to_string(y), info.video["display_aspect_ratio"]);
            }
        }
        EXPECT_EQ(g.audio->get_Volume(&volume), info.audio.empty() ? E_NOTIMPL : S_OK);
        if (!info.audio.empty()) {
            EXPECT_EQ(volume, 0);
        }
    }
}

// A graph only read answers an elementary stream from its headers, without a preroll: every
// reader as a graph that prerolls it to be run.
TEST(GstGraph, ElementaryStreamsReadAsTheyPreroll) {
    for (const char* file : {"elementary.m2v", "interlaced.m2v", "es_tff.m2v", "es_bff.m2v", "es_pal.m2v",
                             "es_mpeg1.m1v", "es_12fps.m2v", "es_soft32.m2v", "es_joined.m2v", "es_header_only.m2v"}) {
        SCOPED_TRACE(file);
        Graph read(path(file)), run(path(file), true);
        // Of a file that fails, which of the two failures the framework gives varies.
        if (!FAILED(read.rendered) || !FAILED(run.rendered)) {
            EXPECT_EQ(read.rendered, run.rendered);
        }
        LONG w[2] = {-1, -1}, h[2] = {-1, -1}, x[2] = {-1, -1}, y[2] = {-1, -1}, volume[2] = {1, 1};
        REFTIME per_frame[2] = {-1, -1}, duration[2] = {-1, -1};
        Graph* graphs[2] = {&read, &run};
        HRESULT size[2], frame[2], ratio[2], length[2], sound[2];
        for (int i = 0; i < 2; ++i) {
            size[i] = graphs[i]->video->GetVideoSize(&w[i], &h[i]);
            frame[i] = graphs[i]->video->get_AvgTimePerFrame(&per_frame[i]);
            ratio[i] = graphs[i]->video->GetPreferredAspectRatio(&x[i], &y[i]);
            length[i] = graphs[i]->position->get_Duration(&duration[i]);
            sound[i] = graphs[i]->audio->get_Volume(&volume[i]);
        }
        EXPECT_EQ(size[0], size[1]);
        EXPECT_EQ(frame[0], frame[1]);
        EXPECT_EQ(ratio[0], ratio[1]);
        EXPECT_EQ(length[0], length[1]);
        EXPECT_EQ(sound[0], sound[1]);
        EXPECT_EQ(w[0], w[1]);
        EXPECT_EQ(h[0], h[1]);
        EXPECT_EQ(x[0], x[1]);
        EXPECT_EQ(y[0], y[1]);
        EXPECT_EQ(per_frame[0], per_frame[1]);
        EXPECT_EQ(duration[0], duration[1]);
    }
}

// A graph rendered without the transport asked for is only read; asking for the transport
// afterwards still gives a graph that runs, with the same readings.
TEST(GstGraph, TransportAskedAfterRenderingStillRuns) {
    for (const char* file : {"movie.mp4", "sound.wav", "elementary.m2v"}) {
        SCOPED_TRACE(file);
        Graph g(path(file));
        ASSERT_EQ(g.rendered, S_OK);
        LONG width = -1, height = -1;
        HRESULT size = g.video->GetVideoSize(&width, &height);
        REFTIME duration = 0;
        ASSERT_EQ(g.position->get_Duration(&duration), S_OK);

        IMediaControl* control = nullptr;
        ASSERT_EQ(g.builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        OAFilterState state = -1;
        control->GetState(10, &state);
        EXPECT_EQ(state, State_Stopped);
        LONG again_width = -1, again_height = -1;
        EXPECT_EQ(g.video->GetVideoSize(&again_width, &again_height), size);
        if (size == S_OK) {
            EXPECT_EQ(again_width, width);
            EXPECT_EQ(again_height, height);
        }
        REFTIME again = 0;
        EXPECT_EQ(g.position->get_Duration(&again), S_OK);
        EXPECT_EQ(again, duration);
        control->Release();
    }
}

}  // namespace
