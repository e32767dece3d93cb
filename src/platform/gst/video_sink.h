// The sink bin of the video window. The sink cannot place its picture itself, but it fills the
// window it is given: its input is made progressive, cropped to the source rectangle and scaled
// to the destination's size, stretched as it comes.
//
// Interlaced pictures are deinterlaced before the scaler: the scaler scales the two fields of an
// interlaced picture apart, and a picture of one or two lines (a small window, or a window not
// laid out yet) leaves a field with no lines, which corrupts its memory and aborts the process.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <mutex>

#include "platform/gst/gst_ref.h"
#include "platform/gst/x_window.h"

namespace platform::gst {

class VideoSink {
public:
    // Null when one of the elements of the chain is missing.
    static std::unique_ptr<VideoSink> make();
    ~VideoSink();
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // For the pipeline's video sink: it takes a reference of its own.
    GstElement* bin() const { return bin_.get(); }

    // What the crop and the scaler are to be set to.
    struct Settings {
        Rect source;                              // in native pixels
        int native_width = 0, native_height = 0;  // 0: no source rectangle set yet
        int width = 0, height = 0;                // the scaled picture; 0: not set yet
    };
    Settings settings();
    // The new settings come with the next picture (for a paused graph, the one a refresh sends).
    void change_settings(const Settings& settings);

    // The size the sink now draws at, 0 by 0 before the first picture.
    void negotiated_size(int& width, int& height) const;
    // Draws the last picture again.
    void expose();

private:
    VideoSink() = default;
    static GstPadProbeReturn apply_settings(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    ObjectRef<GstElement> bin_;
    GstElement* crop_ = nullptr;  // the elements of the bin, owned by it
    GstElement* size_ = nullptr;
    GstElement* sink_ = nullptr;
    ObjectRef<GstPad> crop_input_;
    gulong probe_ = 0;

    // The crop and the scaler change only on the streaming thread, just before a picture (or the
    // caps of a new picture size) enters the crop, so none is on its way through them: a change
    // in the middle of the stream's caps query can leave it unable to negotiate. Guarded by
    // settings_lock_, which the streaming thread takes too.
    std::mutex settings_lock_;
    Settings wanted_;

    // Read and written on the streaming thread only.
    struct Crop {
        gint left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Crop&) const = default;
    };
    static Crop crop_for(const Settings& s, int width, int height);
    int input_width_ = 0, input_height_ = 0;  // the size of the pictures entering the crop
    Crop applied_crop_;
    int applied_width_ = 0, applied_height_ = 0;
};

}  // namespace platform::gst
