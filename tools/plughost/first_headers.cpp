/*
 * Turns the content kinds and frame rate codes of the core into the words that the refusals put in
 * their sentences, where "" means there is nothing to name.
 */
#include "first_headers.h"

#include "mpeg2/frame_rates.h"

namespace plughost {

std::string looks_like(pulldown::Content content) {
    using pulldown::Content;
    // Without a default case, compilers can warn when a new kind has no words here.
    switch (content) {
        case Content::unread: return "";
        case Content::video_sequence: return "";
        case Content::empty: return "an empty file";
        case Content::wav: return "a WAV file (audio)";
        case Content::avi: return "an AVI file";
        case Content::mp4: return "an MP4 or QuickTime file";
        case Content::matroska: return "a Matroska or WebM file";
        case Content::transport_stream: return "an MPEG transport stream";
        case Content::program_stream: return "an MPEG program stream (video and audio together)";
        case Content::text: return "a text file";
        case Content::video_not_at_sequence: return "an MPEG video stream that does not begin at a sequence header";
        case Content::no_video_sequence: return "no MPEG video sequence in its first megabyte";
    }
    return "";
}

// Callers test for the empty label to word a reserved code differently.
std::string frame_rate_text(uint32_t frame_rate_code) { return mpeg2::frame_rate(frame_rate_code).label; }

}  // namespace plughost
