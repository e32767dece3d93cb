#include "pulldown/report.h"

#include <cstdio>

#include "host/host.h"

namespace pulldown {

const HostOutput host_output = {&host::set_variable, &host::trigger};

void report_status(PulldownJob& job, const char* text) {
    char value[2048];
    std::snprintf(value, sizeof value, "%s", text);
    job.host->set_variable("pelmark.report", value);
    job.host->trigger("pelmark", "pulldown_call");
}

void report_error(PulldownJob& job, Error error) { report_status(job, error_text(error)); }

void stop_progress_timer(PulldownJob& job) {
    // The counts are final: a configuration from here on (the host's callback too) is the next job's.
    job.cursor.walk.counting.store(false);
    job.host->trigger("pelmark", "pulldown_timer_off");
}

std::string format_elapsed(int64_t seconds) {
    char value[64];
    std::snprintf(value, sizeof value, "%d min. %d sec.", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return value;
}

}  // namespace pulldown
