#include "job_outcome.h"

#include <cstdio>
#include <cstdlib>

namespace plughost {

void JobOutcome::add_report(const std::string& text) {
    reports.push_back(text);
    if (end == JobEnd::failed) return;  // an error stays the outcome
    switch (pulldown::classify_report(text)) {
        case pulldown::Report::started: break;
        case pulldown::Report::finished: end = JobEnd::finished; break;
        case pulldown::Report::cancelled: end = JobEnd::cancelled; break;
        case pulldown::Report::error:
        case pulldown::Report::other:  // a text the table does not know fails the job all the same
            end = JobEnd::failed;
            error = pulldown::error_from_text(text);
            break;
    }
}

void JobOutcome::say(const std::string& line) {
    messages.push_back(line);
    std::fprintf(stderr, "plughost pulldown: %s\n", line.c_str());
}

int JobOutcome::exit_status() const {
    switch (end) {
        case JobEnd::finished: return 0;
        case JobEnd::cancelled: return 130;
        case JobEnd::failed:
        case JobEnd::running: break;
    }
    return 1;
}

namespace {
std::string in_quotes(const std::string& path) { return "'" + path + "'"; }
}  // namespace

void explain(JobOutcome& outcome, const JobSettings& s) {
    const pulldown::ErrorKind kind = pulldown::error_kind(outcome.error);
    if (kind == pulldown::ErrorKind::input) {
        std::string why = read_problem(s.input);
        outcome.say("cannot read " + in_quotes(s.input) + (why.empty() ? "" : ": " + why));
    } else if (kind == pulldown::ErrorKind::output) {
        std::string why = write_problem(s.output);
        outcome.say("cannot write " + in_quotes(s.output) + (why.empty() ? "" : ": " + why));
    }
    if (!outcome.dry_run && outcome.end != JobEnd::finished)
        outcome.say(what_is_left(s.output, outcome.output_before, outcome.output_after));
}

std::string whole(const std::string& fixed) {
    char* end = nullptr;
    double v = std::strtod(fixed.c_str(), &end);
    if (end == fixed.c_str() || v != static_cast<double>(static_cast<long long>(v))) return fixed;
    return std::to_string(static_cast<long long>(v));
}

}  // namespace plughost
