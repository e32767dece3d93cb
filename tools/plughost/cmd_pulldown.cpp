// pulldown [IN [OUT]] [options]: one job of the pull-down editor. The words are read through the
// option table (job_settings.cpp), the checks before the job run here, the job itself through the
// library (job_runner.cpp) or as a dry run (dry_run_job.cpp), and one outcome is printed
// (outcome_print.cpp).
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "container_job.h"
#include "file_problems.h"
#include "first_headers.h"
#include "in_place_job.h"
#include "job_checks.h"
#include "job_runners.h"
#include "json.h"
#include "piped_input.h"
#include "options.h"
#include "platform/file.h"
#include "pulldown/block_output.h"
#include "std_paths.h"
#include "whole_stream_check.h"

namespace plughost {
namespace {

// A usage error, as a JSON object too when --json is among the words.
int usage_error(const Args& args, const std::string& complaint) {
    std::fprintf(stderr, "plughost pulldown: %s (see plughost pulldown --help)\n", complaint.c_str());
    for (const auto& w : args)
        if (is_option(pulldown_command, "--json", w)) {
            Json j;
            j.begin_object().field("outcome", "usage").field("exit_status", 2).field("error", complaint).end();
            print_json(j);
        }
    return 2;
}

// IN and OUT one file: the job would empty its own input.
bool same_file(const JobSettings& s) {
    platform::FileId in, out;
    return s.input == s.output || (platform::file_identity(s.input.c_str(), in) &&
                                   platform::file_identity(s.output.c_str(), out) && in == out);
}

// A job onto a file that is there writes a new file beside it and puts it in place at the end.
// Where none can be made there, any stop would leave the old file part-written: the job is refused,
// unless --write-directly asks for that. Returns the exit status of a refused job, else -1, with
// `direct` telling whether OUT is written in place.
int check_output_place(JobSettings& s, JobOutcome& outcome, bool& direct) {
    direct = false;
    if (s.dry_run || s.in_place) return -1;  // no new file: the changes go into IN (in_place_job.h)
    const std::string why = pulldown::unfinished_file_problem(s.output.c_str());
    if (why.empty()) return -1;
    const std::string out = in_quotes(s.output);
    if (shown_path(s.output) == "-") {
        // Standard output redirected to a file: the shell has emptied it already, and the stream
        // goes where it put it.
        s.write_directly = direct = true;
        return -1;
    }
    if (s.write_directly) {
        outcome.say(out + " is written in place, as --write-directly asks: no unfinished file can be made beside it (" +
                    why + "); a job that stops leaves it part-written");
        direct = true;
        return -1;
    }
    const Refusal r{"no_unfinished_file",
                    "no unfinished file can be made beside " + out + " (" +
                        in_quotes(pulldown::unfinished_output_path(s.output.c_str())) + ": " + why +
                        "); written in place, it would be lost to any stop of the job",
                    "write OUT to a folder you may write to, or give --write-directly to write " + out +
                        " in place"};
    std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", r.problem.c_str(), r.fix.c_str());
    std::fputs("plughost pulldown: the job was not started and no file was touched\n", stderr);
    print_json_refused(s, {r});
    return 2;
}

// The checks before anything is touched: the first headers of IN give the presets what they leave
// open, and a job that cannot do what it asks, or would break MPEG-2's rules, is refused. Returns
// the exit status of a job that does not go ahead, else -1; refusals that --force overrides stay in
// `refusals`.
// piped: IN is a pipe whose first bytes were read ahead (piped_input.h).
int check_before_job(JobSettings& s, JobOutcome& outcome, std::vector<Refusal>& refusals, PipeReader& pipe,
                     bool piped) {
    std::optional<StreamStart> start;
    std::error_code ignored;
    const bool rate_given = !s.frame_rate.empty();
    if (piped) {
        outcome.say(in_quotes(shown_path(s.input)) + " is a pipe: what it is was told from its first bytes; its "
                    "headers are not checked before the job");
    } else if (std::filesystem::exists(s.input, ignored) && !std::filesystem::is_regular_file(s.input, ignored)) {
        // Reading ahead would take the stream's start away from the job, or wait for a writer.
        outcome.say(in_quotes(s.input) + " is not a regular file: its headers are not checked before the job");
        if (pipe_waits_for_writer(s.input, pipe))
            outcome.say(in_quotes(s.input) + " is a named pipe that nothing has been written to yet: the job waits "
                        "for a program to write to it (Ctrl-C ends the wait)");
    } else if (std::ifstream probe(s.input, std::ios::binary); probe) {
        probe.close();
        start = read_stream_start(s.input, &interrupts, s.container, s.video);
        if (start->interrupted || interrupts.load()) {
            std::fputs("plughost pulldown: interrupted before the job started; no file was touched\n", stderr);
            return 128 + stop_signal.load();
        }
    }
    // The script functions refuse video cut mid-stream: the core linked in edits it.
    s.mid_stream = s.mid_stream || (start && start->lead_bytes > 0);
    // A file read ahead is read to its end too where the job's effect depends on every sequence
    // (a removal's presets take the film's rate from it when the first megabyte shows none).
    std::shared_ptr<pulldown::SequencePlan> whole_read;
    if (start && start->sequence) {
        whole_read = read_whole_stream(s, interrupts);
        if (interrupts.load()) {
            std::fputs("plughost pulldown: interrupted before the job started; no file was touched\n", stderr);
            return 128 + stop_signal.load();
        }
    }
    apply_presets(s, start ? &*start : nullptr, whole_read.get());
    const TimeCodeCheck time_codes = check_time_code_options(s, start ? &*start : nullptr);
    if (!time_codes.complaint.empty()) {
        std::fprintf(stderr, "plughost pulldown: %s\n", time_codes.complaint.c_str());
        return 2;
    }
    for (const std::string& note : time_codes.notes) outcome.say(note);
    // Pull-down on a file that opens with video at the rate it writes: the film may come later.
    if (!whole_read && start && pulldown_reads_whole_stream(s, rate_given, &*start)) {
        whole_read = read_stream_plan(s, interrupts);
        if (interrupts.load()) {
            std::fputs("plughost pulldown: interrupted before the job started; no file was touched\n", stderr);
            return 128 + stop_signal.load();
        }
    }
    refusals = job_refusals(s, rate_given, start ? &*start : nullptr, whole_read);
    for (const auto& r : refusals)
        std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", r.problem.c_str(), r.fix.c_str());
    if (refusals.empty()) return -1;
    if (s.force) {
        std::fputs("plughost pulldown: going ahead as --force asks\n", stderr);
        return -1;
    }
    std::fputs("plughost pulldown: the job was not started and no file was touched (--force runs it anyway)\n",
               stderr);
    print_json_refused(s, refusals);
    return 2;
}

}  // namespace

int cmd_pulldown(const Args& args) {
    JobSettings s;
    if (std::string complaint = parse_job_settings(args, s); !complaint.empty()) return usage_error(args, complaint);
    if (s.help) {
        std::fputs(pulldown_help().c_str(), stdout);
        return 0;
    }
    if (std::string complaint = in_place_usage(s); !complaint.empty()) return usage_error(args, complaint);
    StandardStreams standard;
    if (std::string complaint = standard.take(s); !complaint.empty()) return usage_error(args, complaint);
    if (s.input.empty()) {
        s.input = sample_path();
        if (!s.json) std::printf("%s -> %s\n", s.input.c_str(), s.output.c_str());
    }

    if (!s.in_place && same_file(s))
        return usage_error(args, "OUT is IN (" + in_quotes(s.output) + "): the job would destroy its own input; "
                                 "give another OUT");

    // From the checks on, a stop signal asks the job to stop (the checks and the job look at it),
    // and a second quits at once, also once the job has ended and the outcome is being printed.
    catch_stops();
    // In place: a pipe, a device, a file that cannot be written are refused before they are read.
    if (s.in_place)
        if (int status = check_in_place(s); status >= 0) return status;
    // A pipe: its first bytes say what it is, and a relay hands the whole stream on to the job.
    PipedInput piped;
    {
        PipeReader waiting;
        // Standard input is no named pipe: the program before it in the pipeline writes when it will.
        if (shown_path(s.input) != "-" && pipe_waits_for_writer(s.input, waiting))
            std::fprintf(stderr, "plughost pulldown: %s is a named pipe that nothing has been written to yet: the job "
                                 "waits for a program to write to it (Ctrl-C ends the wait)\n",
                         in_quotes(shown_path(s.input)).c_str());
        bool interrupted = false;
        if (std::string problem = piped.take(s.input, interrupts, interrupted); interrupted) {
            std::fputs("plughost pulldown: interrupted before the job started; no file was touched\n", stderr);
            return 128 + stop_signal.load();
        } else if (!problem.empty()) {
            std::fprintf(stderr, "plughost pulldown: cannot read %s: %s\n", in_quotes(shown_path(s.input)).c_str(),
                         problem.c_str());
            return 1;
        }
    }
    JobOutcome outcome;
    if (int status = check_container(args, s, outcome, piped); status >= 0) return status;
    // The script functions refuse video cut mid-stream: the core linked in edits it.
    s.mid_stream = piped.mid_stream();
    std::vector<Refusal> refusals;
    PipeReader pipe;  // a named pipe held open from the look at it to the job's end, so that its writer stays
    if (int status = check_before_job(s, outcome, refusals, pipe, piped.active()); status >= 0) return status;
    bool direct = false;
    if (int status = check_output_place(s, outcome, direct); status >= 0) return status;
    if (s.dry_run) {
        outcome.messages.clear();  // a dry run's messages are those of its own run
        run_dry_job(s, outcome);
    } else if (s.in_place) {
        run_in_place_job(s, outcome);
    } else if (is_container(s.container) || s.mid_stream || direct ||
               s.time_code_start != pulldown::TimeCodeStart::zero || s.plan) {
        // The core linked in: the script functions edit no container, no video cut mid-stream,
        // write no file directly, and count time codes from zero; and a removal's plan, made from
        // the read of IN above, would be made again by them.
        run_container_job(s, outcome);
    } else if (int status = run_library_job(s, outcome); status >= 0) {
        return status;
    }
    for (const std::string& line : passed_over_lines(outcome.passed_over, s.input, false)) outcome.say(line);
    if (!standard.finish(outcome.end == JobEnd::finished)) outcome.say("cannot write the stream to standard output");
    outcome.stopped_by = stop_signal.load();  // a cancel ends as shells expect of its signal
    explain(outcome, s);
    print_outcome(outcome, s, refusals);
    return outcome.exit_status();
}

}  // namespace plughost
