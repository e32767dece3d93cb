// What the header handlers tell a job that watches them (plughost's flags and dry run): every
// header's values as they are read, in stream order. A field a job may rewrite comes with its value
// in the stream and the value the job writes (the same when it is left alone).
#pragma once

#include <cstdint>

namespace pulldown {

struct FieldValue {
    uint32_t stream = 0;
    uint32_t written = 0;
};

struct SequenceHeaderValues {
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    FieldValue aspect_ratio_information, frame_rate_code;
};

struct GroupOfPicturesValues {
    FieldValue time_code;
    uint32_t closed_gop = 0, broken_link = 0;
};

struct PictureHeaderValues {
    uint32_t temporal_reference = 0, picture_coding_type = 0;
};

struct PictureCodingValues {
    uint32_t picture_structure = 0;
    FieldValue top_field_first, repeat_first_field, chroma_420_type, progressive_frame;
};

class HeaderObserver {
public:
    virtual ~HeaderObserver() = default;
    virtual void sequence_header(const SequenceHeaderValues&) {}
    virtual void sequence_extension(const FieldValue& /*progressive_sequence*/) {}
    virtual void group_of_pictures_header(const GroupOfPicturesValues&) {}
    virtual void picture_header(const PictureHeaderValues&) {}
    virtual void picture_coding_extension(const PictureCodingValues&) {}
};

}  // namespace pulldown
