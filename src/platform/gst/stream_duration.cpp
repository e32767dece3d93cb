#include "platform/gst/stream_duration.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "container/demux.h"
#include "platform/gst/gst_ref.h"

namespace platform::gst {

namespace {

constexpr gint64 scan_timeout_ms = 300000;  // hang guard only

// What the file is, from its first bytes; unknown when it cannot be read.
container::Kind file_kind(const std::string& name) {
    std::vector<unsigned char> head(container::detect_span);
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return container::Kind::unknown;
    const size_t n = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    return container::detect(head.data(), n);
}

// MPEG program and transport streams: their duration query is estimated from the clock
// references, not the presentation times. Not 192-byte packets: on the files tried their
// scan ended with the video, short of the sound, and the query came nearer.
bool is_mpeg_system_stream(container::Kind kind) {
    return kind == container::Kind::program || kind == container::Kind::transport;
}

// The span of the stream's timestamps, from the first to the end of the last. A long system
// stream is read at its start and then from shortly before its estimated end only.
struct Scan {
    std::mutex lock;
    std::condition_variable changed;
    GstClockTime first = GST_CLOCK_TIME_NONE;
    GstClockTime end = GST_CLOCK_TIME_NONE;
    bool under_way = false;  // the timestamps span a few seconds: every stream has begun
    GstElement* pipeline = nullptr;
};

constexpr GstClockTime under_way_ns = 3 * GST_SECOND;

GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* scan = static_cast<Scan*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstClockTime ts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(ts)) return GST_PAD_PROBE_OK;
    GstClockTime end = ts + (GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_DURATION(buffer) : 0);
    std::lock_guard<std::mutex> hold(scan->lock);
    if (!GST_CLOCK_TIME_IS_VALID(scan->first) || ts < scan->first) scan->first = ts;
    if (!GST_CLOCK_TIME_IS_VALID(scan->end) || end > scan->end) scan->end = end;
    if (!scan->under_way && scan->end - scan->first >= under_way_ns) {
        scan->under_way = true;
        scan->changed.notify_all();
    }
    return GST_PAD_PROBE_OK;
}

void on_parsed_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* scan = static_cast<Scan*>(data);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) return;
    // No preroll: one streaming thread feeds every sink.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(scan->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    g_autoptr(GstPad) sink_pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sink_pad);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, scan, nullptr);
}

// estimate_ns: the duration query's answer for a system stream (-1 for none). Past a minute,
// the reading skips to 10 s before it once every stream has begun.
gint64 scan_duration(const std::string& name, gint64 estimate_ns) {
    constexpr gint64 skip_from_ns = 60 * GST_SECOND;
    constexpr gint64 tail_ns = 10 * GST_SECOND;
    Scan scan;
    ObjectRef<GstElement> pipeline = adopt(gst_pipeline_new(nullptr));
    ObjectRef<GstElement> source = adopt(gst_element_factory_make("filesrc", nullptr));
    ObjectRef<GstElement> parser = adopt(gst_element_factory_make("parsebin", nullptr));
    if (!source || !parser) return -1;
    scan.pipeline = pipeline.get();
    g_object_set(source.get(), "location", name.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), parser.get(), nullptr);  // the bin refs them
    gst_element_link(source.get(), parser.get());
    g_signal_connect(parser.get(), "pad-added", G_CALLBACK(on_parsed_pad), &scan);
    g_autoptr(GstBus) bus = gst_element_get_bus(pipeline.get());
    gint64 result = -1;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        const auto finished = GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
        g_autoptr(GstMessage) message = nullptr;
        if (estimate_ns > skip_from_ns) {
            bool ready = false;
            for (int waits = 0; !ready && !message && waits < 300; ++waits) {
                std::unique_lock<std::mutex> hold(scan.lock);
                ready = scan.changed.wait_for(hold, std::chrono::milliseconds(100), [&] { return scan.under_way; });
                hold.unlock();
                if (!ready) message = gst_bus_pop_filtered(bus, finished);
            }
            if (ready)
                gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, estimate_ns - tail_ns);
        }
        if (!message) message = gst_bus_timed_pop_filtered(bus, scan_timeout_ms * GST_MSECOND, finished);
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            std::lock_guard<std::mutex> hold(scan.lock);
            if (GST_CLOCK_TIME_IS_VALID(scan.first)) result = gint64(scan.end - scan.first);
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return result;
}

}  // namespace

StreamDuration::StreamDuration(const std::string& name) : name_(name) {
    const container::Kind kind = file_kind(name);
    system_stream_ = is_mpeg_system_stream(kind);
    // Program and transport streams are scanned: their headers do not lead the file.
    if (kind == container::Kind::elementary)
        count_ = std::thread([this] { counted_ = probe::count_elementary_stream(name_, timing_); });
}

StreamDuration::~StreamDuration() {
    if (count_.joinable()) count_.join();
}

const ElementaryTiming* StreamDuration::count() {
    if (count_.joinable()) count_.join();
    return counted_ ? &timing_ : nullptr;
}

gint64 StreamDuration::finish(bool known, gint64 queried_ns) {
    if (count_.joinable()) count_.join();
    if (counted_) return gint64(timing_.seconds * GST_SECOND + 0.5);
    if (known && !system_stream_) return queried_ns;
    gint64 scanned = scan_duration(name_, known && system_stream_ ? queried_ns : -1);
    return scanned > 0 ? scanned : queried_ns;
}

}  // namespace platform::gst
