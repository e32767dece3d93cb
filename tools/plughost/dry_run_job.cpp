// --dry-run: the editor's whole job with nothing written, watched for what it would have changed.
#include <cstdio>

#include "job_runners.h"
#include "stream_reader.h"

namespace plughost {
namespace {

// Per rewritten field the headers that change and stay, and the first pictures.
class DryRunReport : public StreamObserver {
public:
    static constexpr uint64_t pictures_shown = 8;
    explicit DryRunReport(JobOutcome& to) : to_(to) {}
    void sequence(const SequenceValues& s) override { order_.sequence(s); }
    void group(const GroupValues& g) override { order_.group(g); }
    void picture(const PictureValues& stream, const PictureValues& written) override {
        order_.picture(stream, written);
        take();
    }
    void field(const char* name, uint32_t stream, uint32_t written) override {
        FieldTally* t = nullptr;
        for (auto& each : to_.tallies)
            if (each.field == name) t = &each;
        if (!t) t = &to_.tallies.emplace_back(FieldTally{name});
        (stream == written ? t->kept : t->changed) += 1;
    }
    void end() {
        order_.end();
        take();
    }

private:
    void take() {
        for (; !order_.ready.empty(); order_.ready.pop_front())
            if (to_.first_pictures.size() < pictures_shown) to_.first_pictures.push_back(order_.ready.front());
    }
    JobOutcome& to_;
    DisplayOrder order_;
};

}  // namespace

void run_dry_job(const JobSettings& settings, JobOutcome& outcome) {
    outcome.dry_run = true;
    DryRunReport report(outcome);
    dry_run(host_arguments(settings), report, interrupts, outcome, !settings.json);
    report.end();
}

}  // namespace plughost
