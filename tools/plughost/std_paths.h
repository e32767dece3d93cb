// "-" as IN or OUT of `plughost pulldown`: the process's standard input and output, under a path
// the library can open by name. With OUT "-" everything this tool prints goes to standard error.
#pragma once

#include <string>

namespace plughost {

struct JobSettings;

class StandardStreams {
public:
    StandardStreams() = default;
    ~StandardStreams();
    StandardStreams(const StandardStreams&) = delete;
    StandardStreams& operator=(const StandardStreams&) = delete;

    // Puts a path in place of "-"; "" when it could, else the complaint (a usage error).
    std::string take(JobSettings& s);
    // After the job: what a spooled output holds goes to standard output. False when it could not.
    bool finish(bool job_finished);

    bool input_is_stdin() const { return !input_.empty(); }
    bool output_is_stdout() const { return !output_.empty(); }

private:
    std::string input_, output_;  // the paths given to the library in place of "-"
    bool spooled_input_ = false, spooled_output_ = false;  // temporaries (Windows)
};

// The path as the user gave it: "-" for the paths put in place of the standard streams.
std::string shown_path(const std::string& path);
// From now on shown_path(path) is `shown` (a path put in place of the one given).
void show_path_as(const std::string& path, const std::string& shown);

}  // namespace plughost
