/*
 * Edits IN in place, and undoes such an edit when it did not finish. The arguments are judged
 * first without touching the disk, then the file and the folder of its journal are tried, and the
 * job itself runs in this process. The journal on disk links the two halves: a later run finds it
 * by the file's name and rolls the file back from it. The checks that touch the disk and the
 * rollback share one convention: -1 means go ahead, and any other value is the exit status to end
 * with.
 */
#include "in_place_job.h"

#include <cstdio>
#include <filesystem>

#include "container_job.h"
#include "job_runners.h"
#include "platform/file.h"
#include "pulldown/in_place.h"

namespace plughost {
namespace {

// Returns the exit status, so that a check can report and leave in one statement. The same problem
// and fix go to stderr and into the JSON result, where reason is the fixed key.
int refuse(const JobSettings& s, const std::string& reason, const std::string& problem, const std::string& fix) {
    std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", problem.c_str(), fix.c_str());
    std::fputs("plughost pulldown: the job was not started and no file was touched\n", stderr);
    print_json_refused(s, {{reason, problem, fix}});
    return 2;
}

}  // namespace

// Returns the first problem found, or an empty string when the arguments fit or --in-place was not
// given.
std::string in_place_usage(const JobSettings& s) {
    if (!s.in_place) return "";
    if (s.input.empty()) return "--in-place needs IN, the file to edit";
    if (s.output_given) return "--in-place writes into IN itself: give no OUT";
    if (s.input == "-") return "--in-place needs a file, not standard input";
    return "";
}

int check_in_place(const JobSettings& s) {
    std::error_code ec;
    const std::string copy = "write an edited copy instead: plughost pulldown IN OUT";
    // Tested before the file's type, because is_regular_file is false for a missing path too,
    // which would then be called a pipe or a device.
    if (!std::filesystem::exists(s.input, ec))
        return refuse(s, "in_place_missing", in_quotes(s.input) + " does not exist", "give the file to edit");
    if (!std::filesystem::is_regular_file(s.input, ec))
        return refuse(s, "in_place_not_a_file",
                      in_quotes(s.input) + " is not a file on a disk (a pipe or a device): it cannot be edited in place",
                      copy);
    bool in_use = false;
    // Opening can itself report the file as in use; a file that opens but cannot be locked counts
    // the same. That is why in_use is tested before valid(): a file held by another job must not
    // be reported as read-only.
    platform::File file = platform::File::open_read_write(s.input.c_str(), &in_use);
    if (file.valid() && !file.try_lock()) in_use = true;
    if (in_use)
        return refuse(s, "in_place_busy", "another in-place job is editing " + in_quotes(s.input),
                      "wait until it has ended");
    if (!file.valid())
        return refuse(s, "in_place_read_only",
                      in_quotes(s.input) + " cannot be written (a read-only file or volume): " + write_problem(s.input),
                      "make it writable, or " + copy);
    // A separate test from the one on the file: IN may be writable while its folder takes no new
    // files, and the journal is a new file.
    if (!platform::folder_writable(pulldown::journal_folder(s.input.c_str()).c_str()))
        return refuse(s, "in_place_folder",
                      "no file can be made in the folder of " + in_quotes(s.input) +
                          ", where the journal of the changes is kept until they are written",
                      "let the folder be written to, or " + copy);
    return -1;
}

// IN is the output here too, so both snapshots are of s.input. They must enclose the run, or a
// comparison of the two would miss what the job changed.
void run_in_place_job(const JobSettings& s, JobOutcome& outcome) {
    outcome.in_place = true;
    outcome.output_before = file_state(s.input);
    run_in_process(host_arguments(s), interrupts, outcome, !s.json);
    outcome.output_after = file_state(s.input);
}

// Takes a command's words as they were typed and tries each that is not an option as a file. It
// stops at the first one that ends the command: 2 when another job is editing the file, 1 when the
// undo failed, or when the journal does not match and foreign_fails is set. Words after that one
// are not looked at.
int roll_back_named_files(const char* command, const Args& words, bool foreign_fails) {
    for (const std::string& word : words) {
        if (word.empty() || word[0] == '-') continue;
        std::error_code ec;
        // Passes over words without a journal, such as an option's value or an output not yet
        // made, before any recovery is tried.
        if (!std::filesystem::exists(pulldown::journal_path(word.c_str()), ec)) continue;
        const pulldown::RecoveryResult r = pulldown::roll_back_unfinished(word.c_str());
        const std::string file = in_quotes(word);
        using pulldown::Recovery;
        switch (r.what) {
            case Recovery::none: break;
            case Recovery::torn:
                std::fprintf(stderr, "plughost %s: an in-place edit of %s was stopped before it changed anything; "
                             "its journal was removed\n", command, file.c_str());
                break;
            case Recovery::rolled_back:
                std::fprintf(stderr, "plughost %s: an in-place edit of %s had not finished; its %llu changes were "
                             "undone and the file is as it was\n", command, file.c_str(),
                             static_cast<unsigned long long>(r.changes));
                break;
            case Recovery::busy:
                std::fprintf(stderr, "plughost %s: another in-place job is editing %s; wait until it has ended\n",
                             command, file.c_str());
                return 2;
            case Recovery::foreign:
                std::fprintf(stderr, "plughost %s: the journal %s does not match %s (changed or replaced since); "
                             "both were left as they are (remove the journal if the file is as it should be)\n",
                             command, in_quotes(pulldown::journal_path(word.c_str())).c_str(), file.c_str());
                // With foreign_fails unset the message is only a warning, and the remaining words
                // are still handled.
                if (foreign_fails) return 1;
                break;
            case Recovery::failed:
                // The system's reason is added only when write_problem finds one. The temporary
                // string behind c_str() lives until the whole fprintf statement ends, so the
                // pointer is still valid when it is printed.
                std::fprintf(stderr, "plughost %s: cannot undo the unfinished in-place edit of %s%s; its journal "
                             "is kept: run plughost undo %s once the file can be written\n", command, file.c_str(),
                             write_problem(word).empty() ? "" : (": " + write_problem(word)).c_str(), file.c_str());
                return 1;
        }
    }
    return -1;
}

int cmd_undo(const Args& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs("usage: plughost undo FILE\n"
                   "  Puts FILE back as it was when an in-place edit of it (plughost pulldown FILE --in-place)\n"
                   "  did not finish: killed, or the machine stopped. Every run of plughost on FILE does this\n"
                   "  first; a finished edit is not undone.\n",
                   stdout);
        return 0;
    }
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fputs("plughost undo: give one FILE (see plughost undo --help)\n", stderr);
        return 2;
    }
    std::error_code ec;
    // Asked here as well because roll_back_named_files returns -1 both when it undid an edit and
    // when it found no journal; only this test can tell the user that there was nothing to undo.
    if (!std::filesystem::exists(pulldown::journal_path(args[0].c_str()), ec)) {
        std::printf("no unfinished in-place edit of %s: nothing to undo\n", in_quotes(args[0]).c_str());
        return 0;
    }
    const int status = roll_back_named_files("undo", args, true);
    // -1 becomes exit status 0, while 1 and 2 pass through unchanged.
    return status < 0 ? 0 : status;
}

}  // namespace plughost
