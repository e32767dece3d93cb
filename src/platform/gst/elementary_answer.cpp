#include "platform/gst/elementary_answer.h"

#include "mpeg2/frame_rates.h"

namespace platform::gst {

namespace {

struct Shape {
    gint64 n = 0, d = 0;  // pixel width : pixel height; 0 : 0 for no shape
};

// MPEG-1 aspect_ratio_information is the pixel's height to width (ISO/IEC 11172-2, table 2-D.4).
// The preroll's parser turns it around, giving the 16:9 and CCIR 601 shapes exactly.
Shape mpeg1_pixel_shape(uint32_t code) {
    static constexpr gint64 height_per_10000[] = {0,    10000, 6735,  0, 7615,  8055,  0,    8935,
                                                  0,    9815,  10255, 10695, 0,     11575, 12015};
    switch (code) {
        case 3: return {64, 45};  // 16:9, 625 lines
        case 6: return {32, 27};  // 16:9, 525 lines
        case 8: return {16, 15};  // 4:3, 625 lines
        case 12: return {8, 9};   // 4:3, 525 lines
        default: break;
    }
    if (code == 0 || code >= 15) return {};
    return {10000, height_per_10000[code]};
}

// MPEG-2 aspect_ratio_information is the display's shape: the pixel's follows from the size.
Shape mpeg2_pixel_shape(uint32_t code, gint64 width, gint64 height) {
    switch (code) {
        case 1: return {1, 1};
        case 2: return {4 * height, 3 * width};
        case 3: return {16 * height, 9 * width};
        case 4: return {221 * height, 100 * width};
        default: return {};
    }
}

gint64 gcd(gint64 a, gint64 b) {
    while (b) {
        const gint64 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// A decoder the preroll would plug for the stream; without one it reports the stream as not rendered.
bool decoder_installed(bool mpeg2) {
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
    GstCaps* caps = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, mpeg2 ? 2 : 1, "systemstream",
                                        G_TYPE_BOOLEAN, FALSE, "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
    GList* fitting = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = fitting != nullptr;
    gst_plugin_feature_list_free(fitting);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(caps);
    return found;
}

}  // namespace

HeaderAnswer answer_from_headers(const ElementaryTiming& timing, FilterGraph::Facts& facts) {
    if (timing.pictures == 0) return HeaderAnswer::ask_the_framework;
    if (timing.slices == 0) return HeaderAnswer::nothing_to_decode;
    const FirstSequence& first = timing.first;
    const bool mpeg2 = first.sequence_extension;
    if (timing.mpeg1_extensions || first.display_extension || first.frame_rate_extension_n ||
        first.frame_rate_extension_d)
        return HeaderAnswer::ask_the_framework;
    const gint64 width = first.horizontal_size, height = first.vertical_size;
    // Beyond the decoders' usual bounds the preroll may refuse what the headers promise.
    if (width < 16 || height < 16 || width > 4096 || height > 4096) return HeaderAnswer::ask_the_framework;
    const mpeg2::FrameRate& rate = mpeg2::frame_rate(first.frame_rate_code);
    Shape shape = mpeg2 ? mpeg2_pixel_shape(first.aspect_ratio_information, width, height)
                        : mpeg1_pixel_shape(first.aspect_ratio_information);
    if (rate.num == 0 || shape.n <= 0 || shape.d <= 0) return HeaderAnswer::ask_the_framework;
    if (!decoder_installed(mpeg2)) return HeaderAnswer::ask_the_framework;

    const gint64 g = gcd(shape.n, shape.d);
    facts = FilterGraph::Facts{};
    facts.has_video = true;
    facts.width = int(width);
    facts.height = int(height);
    facts.par_n = int(shape.n / g);
    facts.par_d = int(shape.d / g);
    facts.fps_n = int(rate.num);
    facts.fps_d = int(rate.den);
    return HeaderAnswer::answered;
}

}  // namespace platform::gst
