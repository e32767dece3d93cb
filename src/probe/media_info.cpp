// The media probe (DX_GETINFO, DXGETINFO) and the ratio reduction (DX_SARDISPLAY).
#include "probe/media_info.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>

#include "graph/com_ref.h"
#include "graph/graph.h"
#include "host/host.h"
#include "mpeg2/frame_rates.h"
#include "platform/media.h"
#include "probe/elementary_stream.h"

namespace probe {

namespace {

// Greatest common divisor with the remainder truncated toward zero, so the result keeps the
// sign the reduction shows. Worked in 64 bits: the most negative 32-bit value with -1 would
// overflow a 32-bit remainder or quotient.
int64_t gcd(int64_t a, int64_t b) {
    while (b != 0) {
        int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// What a plain MPEG-1 or MPEG-2 video elementary stream's own headers say: its first sequence's
// size and frame rate, and the time its pictures play for, repeated fields included.
struct HeaderFacts {
    LONG width = 0, height = 0;
    double frame_rate = 0;
    REFTIME duration = 0;
};

std::optional<HeaderFacts> header_facts(const char* path) {
    ElementaryTiming t;
    if (!count_elementary_stream(path, t) || t.slices == 0) return std::nullopt;
    const FirstSequence& first = t.first;
    const mpeg2::FrameRate& rate = mpeg2::frame_rate(first.frame_rate_code);
    if (rate.num == 0) return std::nullopt;
    HeaderFacts f;
    f.width = static_cast<LONG>(first.horizontal_size);
    f.height = static_cast<LONG>(first.vertical_size);
    f.frame_rate = rate.value() * (first.frame_rate_extension_n + 1) / (first.frame_rate_extension_d + 1);
    f.duration = t.seconds;
    return f;
}

// "%d : %d" of a / g and b / g; the quotients are exact in 64 bits.
void publish_ratio(const char* name, int64_t a, int64_t b, int64_t g, char* text, size_t size) {
    std::snprintf(text, size, "%" PRId64 " : %" PRId64, a / g, b / g);
    host::set_variable(name, text);
}

}  // namespace

int32_t get_media_info(const ArgCell* cells, AspectStep aspect_step) {
    const bool aspect = aspect_step == AspectStep::on;
    char text[400];  // "%lf" of the largest double fits

    host::set_variable("velmor.dx_dur", "0");
    host::set_variable("velmor.dx_width", "0");
    host::set_variable("velmor.dx_height", "0");
    host::set_variable("velmor.dx_hasaudio", "0");
    host::set_variable("velmor.dx_hasvideo", "0");
    host::set_variable("velmor.dx_frate", "0");
    if (aspect) {
        host::set_variable("velmor.dx_sarDisplay", "Unknown");
        host::set_variable("velmor.dx_darDisplay", "Unknown");
    }

    // A path that does not fit is refused, not cut.
    graph::WidePath path;
    if (!graph::widen_path(cells[0].text, path)) return 1;

    const graph::ComInit com;
    // Released in the reverse order, before COM.
    graph::ComRef<IGraphBuilder> graph_builder;
    graph::ComRef<IMediaPosition> media_position;
    graph::ComRef<IBasicAudio> basic_audio;
    graph::ComRef<IBasicVideo> basic_video;
    graph::ComRef<IBasicVideo2> basic_video2;

    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                         graph_builder.put_void()) != S_OK)
        return 1;
    if (graph_builder->QueryInterface(IID_IMediaPosition, media_position.put_void()) != S_OK ||
        graph_builder->QueryInterface(IID_IBasicAudio, basic_audio.put_void()) != S_OK ||
        graph_builder->QueryInterface(IID_IBasicVideo, basic_video.put_void()) != S_OK ||
        (aspect && graph_builder->QueryInterface(IID_IBasicVideo2, basic_video2.put_void()) != S_OK))
        return 1;
    if (!graph::render_result_accepted(graph_builder->RenderFile(path.wide, nullptr))) return 1;

    // A graph that rendered the stream's video but parsed it in its own way: the headers answer.
    std::optional<HeaderFacts> headers;
    if (LONG w = 0, h = 0; !platform::graph_reads_elementary_headers && basic_video->GetVideoSize(&w, &h) == S_OK)
        headers = header_facts(cells[0].text);

    REFTIME duration = 0;
    if (headers) {
        std::snprintf(text, sizeof text, "%lf", headers->duration);
        host::set_variable("velmor.dx_dur", text);
    } else if (media_position->get_Duration(&duration) == S_OK) {
        std::snprintf(text, sizeof text, "%lf", duration);
        host::set_variable("velmor.dx_dur", text);
    }
    LONG volume = 0;
    if (basic_audio->get_Volume(&volume) == S_OK) host::set_variable("velmor.dx_hasaudio", "1");
    // Only a successful read sets the size.
    LONG width = 0;
    LONG height = 0;
    LONG read_width = 0;
    LONG read_height = 0;
    if (basic_video->GetVideoSize(&read_width, &read_height) == S_OK) {
        width = headers ? headers->width : read_width;
        height = headers ? headers->height : read_height;
        host::set_variable("velmor.dx_hasvideo", "1");
        std::snprintf(text, sizeof text, "%d", static_cast<int>(width));
        host::set_variable("velmor.dx_width", text);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(height));
        host::set_variable("velmor.dx_height", text);
    }
    REFTIME avg_time_per_frame = 0;
    if (headers) {
        std::snprintf(text, sizeof text, "%.3lf", headers->frame_rate);
        host::set_variable("velmor.dx_frate", text);
    } else if (basic_video->get_AvgTimePerFrame(&avg_time_per_frame) == S_OK) {
        // A time per frame of 0 has no rate: the default stays rather than "inf".
        double rate = 1000.0 / avg_time_per_frame * 0.001;
        if (std::isfinite(rate)) {
            std::snprintf(text, sizeof text, "%.3lf", rate);
            host::set_variable("velmor.dx_frate", text);
        }
    }
    if (aspect) {
        int64_t g = gcd(width, height);
        if (g != 0) publish_ratio("velmor.dx_sarDisplay", width, height, g, text, sizeof text);
        LONG aspect_x = 0;
        LONG aspect_y = 0;
        if (basic_video2->GetPreferredAspectRatio(&aspect_x, &aspect_y) == S_OK && aspect_x != width &&
            aspect_y != height) {
            g = gcd(aspect_x, aspect_y);
            if (g != 0) publish_ratio("velmor.dx_darDisplay", aspect_x, aspect_y, g, text, sizeof text);
        }
    }
    return 0;
}

int32_t sar_display(const ArgCell* cells) {
    char text[64];
    host::set_variable("velmor.dx_sardisplay", "");
    const int64_t a = cells[0].number;
    const int64_t b = cells[1].number;
    const int64_t g = gcd(a, b);
    if (g == 0) return 1;
    publish_ratio("velmor.dx_sardisplay", a, b, g, text, sizeof text);
    return 0;
}

}  // namespace probe
