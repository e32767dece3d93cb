#include "platform/gst/video_sink.h"

#include <gst/video/videooverlay.h>

#include <algorithm>
#include <utility>

namespace platform::gst {

namespace {

// The part [start, start + length) of a native extent mapped onto an extent of `to` pixels (the
// stream's size can change after the file was rendered), kept inside it and at least one pixel
// long: the crop never leaves the scaler an empty picture. Returns the pixels cut before and after.
std::pair<gint, gint> cut(LONG start, LONG length, int native, int to) {
    if (to < 1) return {0, 0};
    gint64 first = native > 0 ? gint64(start) * to / native : 0;
    gint64 end = native > 0 ? (gint64(start) + length) * to / native : to;
    first = std::clamp<gint64>(first, 0, to - 1);
    end = std::clamp<gint64>(end, first + 1, to);
    return {gint(first), gint(to - end)};
}

// The scaler's output: progressive (a picture the deinterlacer let through interlaced cannot
// negotiate rather than reach the scaler), of the size given when there is one.
GstCaps* scaled_caps(int width, int height) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
    if (width > 0 && height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "pixel-aspect-ratio",
                            GST_TYPE_FRACTION, 1, 1, nullptr);
    return caps;
}

}  // namespace

VideoSink::Crop VideoSink::crop_for(const Settings& s, int width, int height) {
    if (!s.native_width || !s.native_height) return {};
    auto [left, right] = cut(s.source.left, s.source.width, s.native_width, width);
    auto [top, bottom] = cut(s.source.top, s.source.height, s.native_height, height);
    return {left, top, right, bottom};
}

std::unique_ptr<VideoSink> VideoSink::make() {
    ObjectRef<GstElement> input = adopt(gst_element_factory_make("videoconvert", nullptr));
    ObjectRef<GstElement> progressive = adopt(gst_element_factory_make("deinterlace", nullptr));
    ObjectRef<GstElement> crop = adopt(gst_element_factory_make("videocrop", nullptr));
    ObjectRef<GstElement> scale = adopt(gst_element_factory_make("videoscale", nullptr));
    ObjectRef<GstElement> size = adopt(gst_element_factory_make("capsfilter", nullptr));
    ObjectRef<GstElement> convert = adopt(gst_element_factory_make("videoconvert", nullptr));
    ObjectRef<GstElement> sink = adopt(gst_element_factory_make("ximagesink", nullptr));
    if (!input || !progressive || !crop || !scale || !size || !convert || !sink) return nullptr;

    // One picture out for each picture in, each from one field interpolated: cheap enough for
    // large pictures, and the frame rate stays the stream's.
    gst_util_set_object_arg(G_OBJECT(progressive.get()), "method", "linear");
    gst_util_set_object_arg(G_OBJECT(progressive.get()), "fields", "top");
    g_object_set(scale.get(), "add-borders", FALSE, nullptr);
    g_autoptr(GstCaps) any_size = scaled_caps(0, 0);
    g_object_set(size.get(), "caps", any_size, nullptr);
    g_object_set(sink.get(), "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(sink.get()), "pixel-aspect-ratio", "1/1");

    std::unique_ptr<VideoSink> v(new VideoSink);
    v->bin_ = adopt(gst_bin_new("video-window-sink"));
    GstBin* bin = GST_BIN(v->bin_.get());
    // The bin takes references of its own.
    gst_bin_add_many(bin, input.get(), progressive.get(), crop.get(), scale.get(), size.get(), convert.get(),
                     sink.get(), nullptr);
    gst_element_link_many(input.get(), progressive.get(), crop.get(), scale.get(), size.get(), convert.get(),
                          sink.get(), nullptr);
    g_autoptr(GstPad) target = gst_element_get_static_pad(input.get(), "sink");
    gst_element_add_pad(v->bin_.get(), gst_ghost_pad_new("sink", target));
    v->crop_ = crop.get();
    v->size_ = size.get();
    v->sink_ = sink.get();
    v->crop_input_.reset(gst_element_get_static_pad(crop.get(), "sink"));
    v->probe_ = gst_pad_add_probe(v->crop_input_.get(),
                                  GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                  apply_settings, v.get(), nullptr);
    return v;
}

// The pipeline is stopped by now: no picture is on its way through the probe.
VideoSink::~VideoSink() {
    if (crop_input_ && probe_) gst_pad_remove_probe(crop_input_.get(), probe_);
}

// On the streaming thread, for each picture and each new picture size before they enter the
// crop. The bin holds no queue after the crop, so the picture before has left it. (An idle
// probe would not do: a pad does not know a picture is below it, so the probe ran at once
// beside the picture.)
GstPadProbeReturn VideoSink::apply_settings(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& v = *static_cast<VideoSink*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &v.input_width_);
            gst_structure_get_int(s, "height", &v.input_height_);
        }
    }
    const Settings s = v.settings();
    // The elements are set outside the lock: setting them sends events upstream.
    Crop crop = crop_for(s, v.input_width_, v.input_height_);
    if (!(crop == v.applied_crop_)) {
        v.applied_crop_ = crop;
        g_object_set(v.crop_, "left", crop.left, "top", crop.top, "right", crop.right, "bottom", crop.bottom, nullptr);
    }
    if (s.width && (s.width != v.applied_width_ || s.height != v.applied_height_)) {
        v.applied_width_ = s.width;
        v.applied_height_ = s.height;
        g_autoptr(GstCaps) caps = scaled_caps(s.width, s.height);
        g_object_set(v.size_, "caps", caps, nullptr);
    }
    return GST_PAD_PROBE_OK;
}

VideoSink::Settings VideoSink::settings() {
    std::lock_guard<std::mutex> hold(settings_lock_);
    return wanted_;
}

void VideoSink::change_settings(const Settings& settings) {
    std::lock_guard<std::mutex> hold(settings_lock_);
    wanted_ = settings;
}

void VideoSink::negotiated_size(int& width, int& height) const {
    width = height = 0;
    g_autoptr(GstPad) pad = gst_element_get_static_pad(sink_, "sink");
    if (!pad) return;
    g_autoptr(GstCaps) caps = gst_pad_get_current_caps(pad);
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
    }
}

void VideoSink::expose() { gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink_)); }

}  // namespace platform::gst
