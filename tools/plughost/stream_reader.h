// The editor's core run inside plughost: a read-only walk of a stream (its cursor and header
// handlers read every header, rewrite nothing and write no file), a dry run, and a container job.
// Values arrive in coding order.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/demux.h"
#include "pulldown/job_record.h"
#include "stream_flags.h"

namespace plughost {

class StreamObserver {
public:
    virtual ~StreamObserver() = default;
    virtual void sequence(const SequenceValues& s) = 0;
    virtual void group(const GroupValues& g) = 0;
    // A picture as the stream has it and as the job writes it.
    virtual void picture(const PictureValues& stream, const PictureValues& written) = 0;
    // Each field a job may rewrite, each time it is read, by its name in the handler: its value in the
    // stream and as written.
    virtual void field(const char* /*name*/, uint32_t /*stream*/, uint32_t /*written*/) {}
};

struct ReadResult {
    bool read = false;          // the walk went through the stream
    std::string status_text;    // else the editor's status text
    pulldown::PassedOver passed_over;  // what it passed over unread
};

// Reads the whole stream; kind and stream: the video inside a program or transport stream. A count
// of interrupts that turns above zero cancels the read (a long file is read to its end otherwise).
ReadResult read_stream(const std::string& path, StreamObserver& observer,
                       container::Kind kind = container::Kind::elementary, container::VideoChoice video = {},
                       const std::atomic<int>* interrupt = nullptr);

// The arguments of SETPULLDOWN and DOPULLDOWN.
struct JobArguments {
    std::string input, output, frame_rate;
    int32_t remove_pulldown = 0, field_order = 0, timecodes = 0, progressive_sequence = 0, progressive_frame = 0;
    int32_t drop_frame = 0, aspect = 0, pulldown = 0;
    // Not SETPULLDOWN's: the video inside a program or transport stream, for the core linked in.
    container::Kind container = container::Kind::elementary;
    container::VideoChoice video;
    bool in_place = false;  // the changes written back into the input itself
    bool write_directly = false;  // an existing OUT beside which no new file can be made, written in place
    // Not SETPULLDOWN's either: where regenerated time codes start (the script functions: zero).
    pulldown::TimeCodeStart time_code_start = pulldown::TimeCodeStart::zero;
    mpeg2::TimeCode start_label;
    // A removal's plan made before the job, so that the core does not read IN for it again.
    std::shared_ptr<const pulldown::SequencePlan> plan;
};

struct JobOutcome;

// The whole job as the editor runs it, rewriting in memory and writing no file, on a thread of its
// own; the observer is called from that thread. Once interrupts is above 0 the job is asked to stop.
// The status texts and the statistics go to the outcome; shown: the texts are printed as they come,
// with a progress bar on a terminal, as the library's job shows them.
void dry_run(const JobArguments& job, StreamObserver& observer, const std::atomic<int>& interrupts,
             JobOutcome& outcome, bool shown);

// The same job writing its output: a job on a container or on video cut mid-stream, which the
// script functions do not edit, or one that writes its output directly, which they refuse.
void run_in_process(const JobArguments& job, const std::atomic<int>& interrupts, JobOutcome& outcome, bool shown);

}  // namespace plughost
