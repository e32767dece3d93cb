/*
 * Tracks how a job ended and tells the user why. While the job runs, add_report turns each status
 * text into the end state and the error; afterwards explain reads these with the statistics and
 * file states, adds the system's reasons through say, and settles whether anything changed. It
 * therefore has to run after the job has filled those fields in. An edit in place takes a path of
 * its own there, as it has one file and a journal instead of an input and an output.
 */
#include "job_outcome.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "pulldown/in_place.h"

namespace plughost {

// The text is stored before the test, so reports stays complete even after a failure. Only failed
// is final: a cancelled or finished job can still be moved on by a later text.
void JobOutcome::add_report(const std::string& text) {
    reports.push_back(text);
    if (end == JobEnd::failed) return;  // an error stays the outcome
    switch (pulldown::classify_report(text)) {
        case pulldown::Report::started:
        case pulldown::Report::note: break;
        case pulldown::Report::finished: end = JobEnd::finished; break;
        case pulldown::Report::cancelled: end = JobEnd::cancelled; break;
        case pulldown::Report::error:
        case pulldown::Report::other:  // a text the table does not know fails the job all the same
            end = JobEnd::failed;
            error = pulldown::error_from_text(text);
            break;
    }
}

// The stored line lacks the "plughost pulldown: " prefix, which belongs to the terminal output
// only.
void JobOutcome::say(const std::string& line) {
    messages.push_back(line);
    std::fprintf(stderr, "plughost pulldown: %s\n", line.c_str());
}

int JobOutcome::exit_status() const {
    switch (end) {
        case JobEnd::finished: return 0;
        // The shell convention for a death by signal: SIGINT (2) gives 130, SIGTERM (15) gives
        // 143.
        case JobEnd::cancelled: return 128 + stopped_by;
        case JobEnd::failed:
        // A job still marked running never reported an end, so it counts as failed.
        case JobEnd::running: break;
    }
    return 1;
}

namespace {
// Two files on a disk with the same bytes. A job that rewrites a header differs within its first
// sequence header, so only a job that changed nothing reads both to their ends.
std::optional<bool> same_files(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code e1, e2;
    // Checked before anything is opened, because opening a named pipe could block and reading it
    // would use up its data. Unknown is returned, not false, as nothing was compared.
    if (!fs::is_regular_file(a, e1) || !fs::is_regular_file(b, e2)) return std::nullopt;
    if (fs::equivalent(a, b, e1)) return std::nullopt;
    // The error codes are tested as well: a failed file_size returns the largest value, so two
    // failures would look like equal sizes.
    if (fs::file_size(a, e1) != fs::file_size(b, e2) || e1 || e2) return false;
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    std::optional<bool> same;
    // If either file does not open, same stays empty and the answer is unknown.
    if (fa && fb) {
        std::vector<char> ba(1 << 20), bb(1 << 20);
        same = true;
        for (;;) {
            size_t na = std::fread(ba.data(), 1, ba.size(), fa), nb = std::fread(bb.data(), 1, bb.size(), fb);
            // The counts are compared first, so memcmp sees only bytes that both reads delivered.
            // A file of exactly 1 MiB takes a second round, where both reads give 0 bytes and the
            // loop ends.
            if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) same = false;
            if (!*same || na < ba.size()) break;
        }
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// A dry run changes no header when no field it rewrites changes anywhere.
bool nothing_changed(const std::vector<FieldTally>& tallies) {
    // An empty list of tallies counts as nothing changed.
    for (const auto& t : tallies)
        if (t.changed) return false;
    return true;
}
}  // namespace

namespace {

// The one file of an edit in place: what failed, and what the file holds now.
void explain_in_place(JobOutcome& outcome, const JobSettings& s) {
    using pulldown::Error;
    const std::string file = in_quotes(s.input);
    if (pulldown::error_kind(outcome.error) == pulldown::ErrorKind::input) {
        const std::string why = read_problem(s.input);
        outcome.say("cannot read " + file + (why.empty() ? "" : ": " + why));
    } else if (outcome.error == Error::cannot_write_journal) {
        // Tested ahead of the general output kind, so that the reason is looked up for the
        // journal's path and not for the edited file.
        const std::string journal = pulldown::journal_path(s.input.c_str()), why = write_problem(journal);
        outcome.say("cannot write the journal " + in_quotes(journal) + (why.empty() ? "" : ": " + why));
    } else if (outcome.error == Error::file_changed) {
        outcome.say(file + " was cut short, grown or replaced by another program during the edit: " +
                    "none of the changes is left in it, and what the other program left stays");
    } else if (pulldown::error_kind(outcome.error) == pulldown::ErrorKind::output) {
        const std::string why = write_problem(s.input);
        outcome.say("cannot write " + file + (why.empty() ? "" : ": " + why));
    }
    // A second, separate chain: the part above says what went wrong, this one what the file holds
    // now. A changed file is left out of the last branch, since "is as it was" would contradict
    // the message already given.
    if (outcome.end == JobEnd::finished) {
        outcome.unchanged = outcome.changes == 0;
        if (*outcome.unchanged)
            outcome.say(outcome.dry_run ? "no header would change: the file would stay as it is"
                                        : "no header changed: the file was left as it was");
    } else if (!outcome.dry_run && outcome.error == Error::cannot_roll_back) {
        outcome.say(file + " may hold part of the changes: its journal is kept, and plughost undo " + file +
                    " (or the next run of plughost on it) puts it back as it was");
    } else if (!outcome.dry_run && outcome.error != Error::file_changed) {
        outcome.say(file + " is as it was: nothing was changed");
    }
}

}  // namespace

void explain(JobOutcome& outcome, const JobSettings& s) {
    if (outcome.in_place) return explain_in_place(outcome, s);
    const pulldown::ErrorKind kind = pulldown::error_kind(outcome.error);
    if (kind == pulldown::ErrorKind::input) {
        std::string why = read_problem(s.input);
        outcome.say("cannot read " + in_quotes(s.input) + (why.empty() ? "" : ": " + why));
    } else if (kind == pulldown::ErrorKind::output) {
        // The larger of the two is taken because a pipe reports size 0 while its position still
        // counts the bytes read. An empty text parses as 0.
        const uint64_t read = std::max(std::strtoull(outcome.statistics.fsize.c_str(), nullptr, 10),
                                       std::strtoull(outcome.statistics.pos.c_str(), nullptr, 10));
        std::string why = write_problem(s.output, read);
        outcome.say("cannot write " + in_quotes(s.output) + (why.empty() ? "" : ": " + why));
    }
    if (outcome.end == JobEnd::finished) {
        // A dry run has no output to compare, so its tallies decide. If a real job's files cannot
        // be compared, the result stays unknown and nothing is said about it.
        outcome.unchanged = outcome.dry_run ? std::optional<bool>(nothing_changed(outcome.tallies))
                                            : same_files(s.input, s.output);
        if (outcome.unchanged.value_or(false))
            outcome.say(outcome.dry_run ? "no header would change: the output would equal the input"
                                        : "no header changed: the output equals the input");
    }
    if (!outcome.dry_run && outcome.end != JobEnd::finished)
        outcome.say(what_is_left(s.output, outcome.output_before, outcome.output_after));
}

std::string whole(const std::string& fixed) {
    char* end = nullptr;
    double v = std::strtod(fixed.c_str(), &end);
    // Text that is no number, or has a fraction, comes back untouched: "48.000000" becomes "48",
    // while "47.952" and "" stay as they are.
    if (end == fixed.c_str() || v != static_cast<double>(static_cast<long long>(v))) return fixed;
    return std::to_string(static_cast<long long>(v));
}

}  // namespace plughost
