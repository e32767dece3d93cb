// What the header handlers tell a job that watches them (plughost's flags, its dry run and the
// pre-flight checks): each header once it has been read whole, with its fields as the field
// primitive logged them, by their names in ISO/IEC 13818-2. A field a job may rewrite comes with its
// value in the stream and the value the job writes (the same when it is left alone).
#pragma once

#include "mpeg2/field.h"

namespace pulldown {

// The headers, by their handlers.
enum class Header {
    sequence_header,
    sequence_extension,
    sequence_display_extension,
    sequence_scalable_extension,
    group_of_pictures_header,
    picture_header,
    picture_coding_extension,
    quant_matrix_extension,
    picture_display_extension,
    picture_spatial_scalable_extension,
    picture_temporal_scalable_extension,
    slice,
};

class HeaderObserver {
public:
    virtual ~HeaderObserver() = default;
    // A header read while the stream had not failed, in stream order.
    virtual void header(Header, const mpeg2::FieldLog& fields) = 0;
    // The fields of the header being read; the handlers fill it.
    mpeg2::FieldLog log;
};

}  // namespace pulldown
