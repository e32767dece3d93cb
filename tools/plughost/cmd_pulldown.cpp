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
#include "first_headers.h"
#include "in_place_job.h"
#include "job_checks.h"
#include "job_runners.h"
#include "json.h"
#include "options.h"
#include "std_paths.h"

namespace plughost {
namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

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

// The checks before anything is touched: the first headers of IN give the presets what they leave
// open, and a job that cannot do what it asks, or would break MPEG-2's rules, is refused. Returns
// the exit status of a job that does not go ahead, else -1; refusals that --force overrides stay in
// `refusals`.
int check_before_job(JobSettings& s, JobOutcome& outcome, std::vector<Refusal>& refusals) {
    std::optional<StreamStart> start;
    std::error_code ignored;
    const bool rate_given = !s.frame_rate.empty();
    if (std::filesystem::exists(s.input, ignored) && !std::filesystem::is_regular_file(s.input, ignored)) {
        // Reading ahead would take the stream's start away from the job, or wait for a writer.
        outcome.say(in_quotes(s.input) + " is not a regular file: its headers are not checked before the job");
    } else if (std::ifstream probe(s.input, std::ios::binary); probe) {
        probe.close();
        std::signal(SIGINT, on_interrupt);
        start = read_stream_start(s.input, &interrupts, s.container, s.stream);
        std::signal(SIGINT, SIG_DFL);
        if (start->interrupted || interrupts.load()) {
            std::fputs("plughost pulldown: interrupted before the job started; no file was touched\n", stderr);
            return 130;
        }
    }
    apply_presets(s, start ? &*start : nullptr);
    refusals = check_job(s, rate_given, start ? &*start : nullptr);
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

    JobOutcome outcome;
    if (s.in_place)
        if (int status = check_in_place(s); status >= 0) return status;
    if (int status = check_container(args, s, outcome); status >= 0) return status;
    std::vector<Refusal> refusals;
    if (int status = check_before_job(s, outcome, refusals); status >= 0) return status;
    if (s.dry_run) {
        outcome.messages.clear();  // a dry run's messages are those of its own run
        run_dry_job(s, outcome);
    } else if (s.in_place) {
        run_in_place_job(s, outcome);
    } else if (is_container(s.container)) {
        run_container_job(s, outcome);
    } else if (int status = run_library_job(s, outcome); status >= 0) {
        return status;
    }
    if (!standard.finish(outcome.end == JobEnd::finished)) outcome.say("cannot write the stream to standard output");
    explain(outcome, s);
    print_outcome(outcome, s, refusals);
    return outcome.exit_status();
}

}  // namespace plughost
