// A script handler for the tests, registered for ".avs" in place of the real one. A script is a
// text file, one directive per line:
//   video              the clip has a video stream
//   audio              the clip has an audio stream
//   error TEXT         the script fails to load with TEXT (the rest of the line) as its message
//   error-without-text the script fails to load and leaves the message pointer unset
//   no-clip-info       the file gives no clip information
// The handler logs every call made on the files and streams it hands out.
#pragma once

#include <string>
#include <vector>

#include "platform/avifile/handlers.h"

namespace test_script {

// Registers the handler for ".avs"; the destructor puts back the one registered before.
class Registration {
public:
    Registration();
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    avifile::OpenFile before_;
};

// The calls since the last clear, e.g. "open", "file.QueryInterface(clip info)", "clip_info.GetError",
// "file.GetStream(vids)", "stream(vids).Release", "clip_info.Release", "file.Release".
// Each call also records how many AVIFileInit and AVIFileExit calls the process had made by then.
struct Call {
    std::string what;
    long inits_before = 0;
    long exits_before = 0;
};
std::vector<Call> calls();
std::vector<std::string> call_names();
void clear_calls();
// Files and streams handed out and not yet released to zero.
int live_objects();

}  // namespace test_script
