// How a job or one of its steps ended, as a code, and the one table of the texts the host is sent.
//
// Code decides on the code; the text is looked up where it leaves the library (the worker's report)
// and, for a host of our own that only sees the report, mapped back to the code by the same table.
#pragma once

#include <cstdint>
#include <string_view>

namespace pulldown {

enum class Error : uint8_t {
    none,
    cannot_open_input,
    cannot_read,
    cannot_get_position,
    cannot_reset_position,
    cannot_create_output,
    cannot_write,
    library_unloaded,
    both_pulldown,
    not_mpeg,
    path_too_long,
    same_file,
    bad_aspect,
    in_place_busy,
    cannot_open_in_place,
    cannot_write_journal,
    cannot_patch,
    cannot_roll_back,
    foreign_journal,
    no_cadence,
    file_changed,
};

// The kind of failure, for a host that chooses what to tell its user (plughost's exit status).
enum class ErrorKind : uint8_t { none, input, output, refused, other };

struct ErrorEntry {
    Error code;
    ErrorKind kind;
    const char* text;
};

inline constexpr ErrorEntry error_table[] = {
    {Error::none, ErrorKind::none, ""},
    {Error::cannot_open_input, ErrorKind::input, "Unable to open file for reading."},
    {Error::cannot_read, ErrorKind::input, "Unable to read from file."},
    {Error::cannot_get_position, ErrorKind::input, "Unable to get file position."},
    {Error::cannot_reset_position, ErrorKind::input, "Unable to reset file position."},
    {Error::cannot_create_output, ErrorKind::output, "Unable to open file for writing."},
    {Error::cannot_write, ErrorKind::output, "Unable to write to file."},
    {Error::library_unloaded, ErrorKind::other, "Process stopped: the library was unloaded."},
    {Error::both_pulldown, ErrorKind::refused, "You can't use pulldown and remove pulldown at the same time."},
    {Error::not_mpeg, ErrorKind::refused, "File is not an MPEG Video Stream"},
    {Error::path_too_long, ErrorKind::refused, "File path is too long: use at most 255 characters."},
    {Error::same_file, ErrorKind::refused, "Output file is the same as the input file."},
    {Error::bad_aspect, ErrorKind::refused, "Unsupported aspect ratio code: use 1 to 4."},
    {Error::in_place_busy, ErrorKind::refused, "Another job is editing this file in place."},
    {Error::cannot_open_in_place, ErrorKind::output, "Unable to open file for writing in place."},
    {Error::cannot_write_journal, ErrorKind::output,
     "Unable to write the journal of changes beside the file; the file was not changed."},
    {Error::cannot_patch, ErrorKind::output, "Unable to write the changes into the file; it was put back as it was."},
    {Error::cannot_roll_back, ErrorKind::output,
     "Unable to put the file back as it was; the journal beside it is kept for the next try."},
    {Error::foreign_journal, ErrorKind::refused,
     "The journal of changes beside the file does not match it; the file was not changed."},
    {Error::file_changed, ErrorKind::output,
     "The file was cut short, grown or replaced by another program during the edit; none of the changes is left in it."},
    {Error::no_cadence, ErrorKind::refused, "Pulldown cannot reach this frame rate from the stream's own."},
};

constexpr const ErrorEntry& error_entry(Error e) {
    for (const ErrorEntry& entry : error_table)
        if (entry.code == e) return entry;
    return error_table[0];
}
constexpr const char* error_text(Error e) { return error_entry(e).text; }
constexpr ErrorKind error_kind(Error e) { return error_entry(e).kind; }

// The code of an error text the worker reported; Error::none for any other text.
constexpr Error error_from_text(std::string_view text) {
    for (const ErrorEntry& entry : error_table)
        if (entry.code != Error::none && text == entry.text) return entry.code;
    return Error::none;
}

// The texts that are not errors: the start, the finish (followed by the elapsed time) and a cancel.
namespace report_text {
inline constexpr const char* started = "Start process...";
inline constexpr const char* finished_prefix = "Process finished after  ";
inline constexpr const char* cancelled = "Process canceled by user...";
// What a finished job left as it was where its settings asked for a change, told before the finish.
inline constexpr const char* note_prefix = "Note: ";
}  // namespace report_text

// What a report text says of the job.
enum class Report : uint8_t { started, finished, cancelled, note, error, other };

constexpr Report classify_report(std::string_view text) {
    if (text == report_text::started) return Report::started;
    if (text == report_text::cancelled) return Report::cancelled;
    if (text.starts_with(report_text::finished_prefix)) return Report::finished;
    if (text.starts_with(report_text::note_prefix)) return Report::note;
    if (error_from_text(text) != Error::none) return Report::error;
    return Report::other;
}

}  // namespace pulldown
