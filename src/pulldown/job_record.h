// The one pull-down job: its settings, its progress, the block stream and the bit cursor, and the
// values the walker and the header handlers keep per stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "container/demux.h"
#include "mpeg2/cadence.h"
#include "mpeg2/time_code.h"
#include "pulldown/bit_cursor.h"
#include "pulldown/block_stream.h"
#include "pulldown/observer.h"

namespace pulldown {

// Where the worker's reports go; the library sends them to the host.
struct HostOutput {
    void (*set_variable)(const char* name, const char* value);
    void (*trigger)(const char* group, const char* item);
};

// The host's services as the binding gives them.
extern const HostOutput host_output;

constexpr int path_capacity = 256;  // 255 characters and a zero

// A flag that a job sets, clears, or leaves as the stream has it.
enum class Force { keep, set, clear };
enum class FieldOrder { keep, top, bottom };
// Where regenerated time codes start: at 00:00:00:00 (the script functions), at the stream's own
// first time code with its drop_frame_flag, or at a label given (plughost).
enum class TimeCodeStart { zero, stream, given };

// Both as SETPULLDOWN's numbers: 1 set or top first, 2 clear or bottom first, any other keep.
constexpr Force forced(int32_t number) { return number == 1 ? Force::set : number == 2 ? Force::clear : Force::keep; }
constexpr FieldOrder field_order_of(int32_t number) {
    return number == 1 ? FieldOrder::top : number == 2 ? FieldOrder::bottom : FieldOrder::keep;
}
constexpr int32_t script_number(Force f) { return f == Force::set ? 1 : f == Force::clear ? 2 : 0; }
constexpr int32_t script_number(FieldOrder f) { return f == FieldOrder::top ? 1 : f == FieldOrder::bottom ? 2 : 0; }

// A job's settings, typed once by configure_settings and apply_start_arguments. The library keeps
// the next job's settings apart and copies them into the job record as the job starts, so the
// record's own are written only while no worker runs.
struct Settings {
    char input_path[path_capacity] = {};
    char output_path[path_capacity] = {};
    bool path_too_long = false;  // a path given did not fit its field; the job is refused
    double frame_rate = 0;
    bool remove_pulldown = false;
    bool apply_pulldown = false;
    FieldOrder field_order = FieldOrder::keep;
    bool rewrite_timecode = false;
    Force progressive_sequence = Force::keep;
    Force progressive_frame = Force::keep;  // progressive_frame and chroma_420_type
    bool drop_frame = false;
    TimeCodeStart time_code_start = TimeCodeStart::zero;
    mpeg2::TimeCode start_label;  // the first label, for TimeCodeStart::given
    int32_t aspect_code = 0;  // above 0: the aspect_ratio_information to write
    // The video inside a program or transport stream, the one chosen; set only by plughost, never
    // by the script functions, which edit elementary streams.
    container::Kind container = container::Kind::elementary;
    int32_t container_stream = 0;
    // The changes written back into the input itself (in_place.h), no output made; plughost only.
    bool in_place = false;
    container::VideoChoice container_video;
    // A recording cut mid-stream: the walk begins at the first sequence header and copies what
    // comes before it unread. plughost's only; the script functions refuse such a stream.
    bool from_first_sequence = false;
    // An existing output beside which no new file can be made is written in place (plughost's
    // --write-directly); the script functions never set it, and such a job of theirs is refused.
    bool write_directly = false;
};

// What a job copied without editing it: the start of a stream cut mid-stream, up to its first
// sequence header, and a container's packets that could not be read.
struct PassedOver {
    uint64_t lead_bytes = 0;     // of the video
    uint64_t lead_pictures = 0;  // picture headers among them
    container::Damage damage;
};

// What the host's thread reads while the worker writes it (GETPULLDOWNPOS).
struct JobProgress {
    std::atomic<uint64_t> file_size{0};
    std::atomic<uint64_t> file_position{0};
    // Doubles, as they are published with "%f"; they count whole pictures exactly.
    std::atomic<double> frames_done{0};
    std::atomic<int32_t> gops_done{0};
    std::atomic<double> average_bit_rate{0};
};

// What a job left as it was where the settings asked for a change, for its notes.
struct JobNotes {
    uint64_t sequences_kept = 0;       // sequence headers pull-down left alone: at the target rate, or no cadence
    uint64_t repeats_not_given = 0;    // field pictures and frame_pred_frame_dct 0 pictures under pull-down
    uint64_t progressive_frame_kept = 0;  // a forced progressive_frame the picture may not take
    // The first sequence whose level does not allow its picture size at the rate pull-down gives it:
    // profile_and_level_indication, 0 for none.
    uint32_t level_exceeded = 0;
    uint32_t level_width = 0, level_height = 0, level_frame_rate_code = 0;
    // Sequence headers a removal kept as they were: video through which no cadence runs, and
    // sequences that mix a cadence with such video (the first of those by its place).
    uint64_t video_kept = 0;
    uint64_t mixed_kept = 0;
    uint64_t mixed_first_picture = 0, mixed_pictures = 0;
    uint64_t mixed_start_ticks = 0, mixed_end_ticks = 0;
};

// The values the walker and the header handlers keep while they read one stream.
struct StreamValues {
    bool has_sequence_extension = false;

    // Sequence level, for the picture-level handlers.
    uint32_t vertical_size_value = 0;
    uint32_t horizontal_size_value = 0;
    uint32_t profile_and_level_indication = 0;  // of the current sequence
    uint32_t progressive_sequence = 0;
    bool scalable_extension_seen = false;
    uint32_t scalable_mode = 0;
    double gop_start_frames = 0;  // frames_done at the last group of pictures header
    uint32_t frame_rate_code = 0;        // of the current sequence, as written
    uint32_t first_frame_rate_code = 0;  // of the first sequence, as the stream has it
    uint64_t display_ticks = 0;          // display time of the pictures so far (display_time.h)
    uint64_t fields_by_code[16] = {};    // fields shown so far, by the frame_rate_code they were shown at
    uint32_t stream_frame_rate_code = 0;  // of the current sequence, as the stream has it
    // Pull-down in the current sequence: the cadence its pictures take, or none where the sequence
    // keeps its flags (at the target rate already, or out of any cadence's reach).
    std::optional<mpeg2::Cadence> cadence;
    bool cadence_decided = false;  // for the first sequence: a job no cadence serves is refused there
    // The field parity the pictures shown so far end on: whether the field after the latest I or P
    // picture (the last one shown when a sequence starts) is a top field; none after whole frames.
    // A cadence whose own parity differs there is shown the other way round for its sequence, so
    // that the fields keep alternating across a join with video the job kept.
    std::optional<bool> next_field_top;
    bool cadence_parity_flipped = false;
    // A removal's plan for the current sequence (sequence_plan.h): kept as it is, or film.
    // sequence_headers counts the headers read, the next one's ordinal.
    uint64_t sequence_headers = 0;
    bool kept = false;
    JobNotes notes;
    // The display time the first regenerated time code labels, once its group is read, and whether
    // the labels count in drop-frame numbering because the stream's first time code did.
    bool time_code_start_read = false;
    uint64_t time_code_origin = 0;
    bool start_drop_frame = false;

    // Picture level.
    uint32_t temporal_reference = 0;
    uint32_t picture_coding_type = 0;
    uint32_t picture_structure = 0;
    uint32_t top_field_first = 0;
    uint32_t repeat_first_field = 0;

    PassedOver passed_over;
};

struct SequencePlan;

struct PulldownJob {
    Settings settings;
    JobProgress progress;
    int64_t started_at = 0;
    int64_t finished_at = 0;

    // The cursor holds the walk's state (walk_state.h): the cancel and stop requests among it.
    BitCursor cursor{&stream, &progress.file_position};
    BlockStream stream{&cursor.walk.stop_requested};
    StreamValues values;

    const HostOutput* host = &host_output;
    // Told every header's values as the handlers read them, when set (plughost's flags and dry run).
    HeaderObserver* observer = nullptr;
    // What a removal does with each sequence: given by the caller, or made before the walk.
    std::shared_ptr<const SequencePlan> plan;
};

// SETPULLDOWN's steps on a job's settings: paths, frame rate, the five numbers, DOPULLDOWN's three cleared.
void configure_settings(Settings& settings, const char* input_path, const char* output_path, const char* frame_rate,
                        int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                        int32_t progressive_frame);
// DOPULLDOWN's arguments: they only ever set.
void apply_start_arguments(Settings& settings, int32_t drop_frame, int32_t aspect_code, int32_t pulldown);

// The pictures, groups and average of a job back to zero.
void reset_counts(JobProgress& progress);
// A job's start from zero: its counts, the stream's bookkeeping, the bit cursor and the per-stream
// values. The input's size and position stay until the job sets them. Only while no worker runs.
void reset_job(PulldownJob& job);

// Both steps on the record's own settings, each job reset as it is configured: for callers that
// run one job at a time on their own thread.
void configure_job(PulldownJob& job, const char* input_path, const char* output_path, const char* frame_rate,
                   int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                   int32_t progressive_frame);
void apply_start_arguments(PulldownJob& job, int32_t drop_frame, int32_t aspect_code, int32_t pulldown);

// The leading decimal number of a text as the C library reads it in the "C" locale; 0 if none.
double text_to_double(const char* text);

// The worker's whole work, on the calling thread: checks the job, walks the stream and ends the
// job however it ends (reports, closes the files, triggers the timer item).
void run_walk(PulldownJob& job) noexcept;

}  // namespace pulldown
