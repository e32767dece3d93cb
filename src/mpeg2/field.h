// The field primitive: a header is read field by field in the standard's order, each field named
// (field_names.h: a name misspelt does not compile).
//
//   field(c, n, "name")        reads an n-bit field
//   field(c, n, "name", rule)  reads it, or, when the rule holds a value, writes that value over it
//                              and reads it: one call per field a job may rewrite (a rule of type
//                              std::nullopt_t never rewrites, and needs no replace_bits)
//   fields(c, k, n, "name")    reads k n-bit fields of an array (a quantiser matrix)
//
// The context c holds the reader and, while an observer watches, a log that is told each field's
// name, its value in the stream and the value written (the same when nothing is written). Without
// a log the primitive is the reader's own read or replace, nothing more: the editor's speed.
//
// A reader is any type with these functions, found next to it:
//   uint32_t read_bits(R&, int n)       the next n bits (0..32), first bit most significant
//   uint32_t peek_bits(R&, int n)       the same without moving            (for a rule only)
//   uint32_t replace_bits(R&, int n, v) writes v over the next n bits, reads them (for a rule only)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mpeg2/field_names.h"

namespace mpeg2 {

// What a header rule does to a field: nothing (std::nullopt), or the value to write over it.
using Rewrite = std::optional<uint32_t>;

struct FieldValue {
    FieldName name;
    uint32_t stream = 0;   // as the stream has it
    uint32_t written = 0;  // as the job writes it
    bool rule = false;     // read with a rule: a field the job may rewrite
};

// The fields of one header, in the order read. Only the first `capacity` are kept: the loops of
// extra information can be long, and every field an observer looks at comes before them. The
// fields past them are counted (dropped()), so that a log cut short is seen, not taken for a header
// without those fields.
class FieldLog {
public:
    static constexpr size_t capacity = 32;
    void clear() { size_ = dropped_ = 0; }
    void add(const FieldValue& f) {
        if (size_ < capacity)
            fields_[size_++] = f;
        else
            ++dropped_;
    }
    std::span<const FieldValue> fields() const { return {fields_, size_}; }
    size_t dropped() const { return dropped_; }
    // The field of that name read last of those kept; nullptr when the header has none.
    const FieldValue* find(FieldName name) const {
        for (size_t i = size_; i-- > 0;)
            if (name == fields_[i].name) return &fields_[i];
        return nullptr;
    }
    uint32_t stream(FieldName name) const {
        const FieldValue* f = find(name);
        return f ? f->stream : 0;
    }
    uint32_t written(FieldName name) const {
        const FieldValue* f = find(name);
        return f ? f->written : 0;
    }

private:
    FieldValue fields_[capacity];
    size_t size_ = 0, dropped_ = 0;
};

template <class Reader>
struct Syntax {
    Reader& reader;
    FieldLog* log = nullptr;  // set while an observer watches
};

template <class Reader>
uint32_t field(Syntax<Reader>& c, int n, FieldName name) {
    const uint32_t value = read_bits(c.reader, n);
    if (c.log) c.log->add({name, value, value, false});
    return value;
}

template <class Reader>
uint32_t field(Syntax<Reader>& c, int n, FieldName name, Rewrite rule) {
    // The stream's value is peeked before a rewrite only when someone is told it.
    const bool peek = rule && c.log;
    const uint32_t before = peek ? peek_bits(c.reader, n) : 0;
    const uint32_t after = rule ? replace_bits(c.reader, n, *rule) : read_bits(c.reader, n);
    if (c.log) c.log->add({name, peek ? before : after, after, true});
    return after;
}

// A rule that never rewrites, as a reader that rewrites nothing has it: the field is read, and
// logged as one a job may rewrite. The reader needs no replace_bits.
template <class Reader>
uint32_t field(Syntax<Reader>& c, int n, FieldName name, std::nullopt_t) {
    const uint32_t value = read_bits(c.reader, n);
    if (c.log) c.log->add({name, value, value, true});
    return value;
}

// An array of k fields of n bits; its values are not logged.
template <class Reader>
void fields(Syntax<Reader>& c, int k, int n, FieldName /*name*/) {
    for (int i = 0; i < k; ++i) read_bits(c.reader, n);
}

}  // namespace mpeg2
