#include "fuzz_case.h"

namespace fuzzjob {

const std::vector<std::string> frame_rate_texts = {
    // Read as exactly 23.976, 25 or 29.97 by the C library's conversion.
    "23.976", "25", "29.97", "29.970", "25.0", " 25", "+23.976", "2.5e1", "25fps", "23.976 ", "029.97",
    // No code for these.
    "", "abc", "30", "24", "23.97", "29.97000001", "-25", "nan", "inf", "1e309", "0", "50",
    // The C library stops after "0" when no hexadecimal digit follows "0x", and before a binary
    // exponent without digits.
    "-0x-19", "0x+19", "0x32p+-1"};

namespace {

constexpr const char* timer_off_item = "pelmark.pulldown_timer_off";
constexpr const char* call_item = "pelmark.pulldown_call";
constexpr const char* finish_text = "Process finished after  ";

uint8_t at(std::span<const uint8_t> data, size_t i) { return i < data.size() ? data[i] : 0; }

std::string judge_events(const JobRun& run, const oracle::Meaning& meaning) {
    if (run.timer_off_count != 1)
        return "\"pulldown_timer_off\" came " + std::to_string(run.timer_off_count) + " times";
    const auto& ev = run.events;
    if (ev.empty() || !ev.back().is_item || ev.back().name != timer_off_item)
        return "\"pulldown_timer_off\" is not the job's last event";
    for (size_t i = 0; i < ev.size(); ++i) {
        if (!ev[i].is_item && ev[i].name == "pelmark.report") {
            if (i + 1 >= ev.size() || !ev[i + 1].is_item || ev[i + 1].name != call_item)
                return "report \"" + ev[i].value + "\" not followed by \"pulldown_call\"";
        }
    }
    if (run.reports.empty()) return "the job ended without a report";
    const std::string last = run.final_report();
    if (last == "Start process...") return "the job ended without a final report";
    const bool finished = last.rfind(finish_text, 0) == 0;
    if (meaning.refused) {
        if (finished) return "a job with unsupported settings finished: " + last;
        for (const auto& r : run.reports)
            if (r == "Start process...") return "a job with unsupported settings started";
    }
    return {};
}

bool prefix_at(std::span<const uint8_t> s, size_t p) {
    return p + 2 < s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
}

// How long the output may be for the way the job ended: a finished job loses nothing (an end code
// with more of the stream after it does not end the walk), and a rejected stream (no video found)
// keeps nothing.
std::string judge_length(std::span<const uint8_t> in, std::span<const uint8_t> out, const std::string& report) {
    const size_t n = out.size(), total = in.size();
    if (report.rfind(finish_text, 0) == 0) {
        if (n >= total) return {};
        return "a finished job wrote " + std::to_string(n) + " of " + std::to_string(total) + " bytes";
    }
    if (report == "File is not an MPEG Video Stream" && n != 0)
        return "a rejected stream left " + std::to_string(n) + " bytes";
    return {};
}

// A finished job leaves its output, even an empty one; a job that ends otherwise without writing
// leaves none (the output path is free before each run).
std::string judge_output_file(const JobRun& run) {
    const bool finished = run.final_report().rfind(finish_text, 0) == 0;
    if (finished && !run.output_exists) return "a finished job left no output file";
    if (!finished && run.output_exists && run.output.empty())
        return "a job that wrote nothing left an empty output file (" + run.final_report() + ")";
    return {};
}

// Pictures and groups are counted once per header: at most one per extension start code or, in
// MPEG-1, picture start code (plus a header cut off by the end of the stream) and one per group
// start code.
std::string judge_counts(std::span<const uint8_t> in, const JobRun& run) {
    double extensions = 0, groups = 0;
    for (size_t p = 0; p + 3 < in.size(); ++p) {
        if (!prefix_at(in, p)) continue;
        if (in[p + 3] == 0xB5 || in[p + 3] == 0x00) ++extensions;
        if (in[p + 3] == 0xB8) ++groups;
    }
    if (run.frames_done > extensions + 1)
        return std::to_string(run.frames_done) + " pictures counted for " + std::to_string(extensions) +
               " extension start codes";
    if (run.gops_done > groups)
        return std::to_string(run.gops_done) + " groups counted for " + std::to_string(groups) + " group start codes";
    return {};
}

}  // namespace

FuzzCase decode(std::span<const uint8_t> data) {
    FuzzCase c;
    uint8_t b0 = at(data, 0), b1 = at(data, 1), b2 = at(data, 2), b3 = at(data, 3);
    auto& s = c.settings;
    s.frame_rate = frame_rate_texts[b0 % frame_rate_texts.size()];
    s.remove_pulldown = b1 & 1;
    s.field_order = (b1 >> 1) & 3;
    s.timecode = (b1 >> 3) & 1;
    s.progressive_sequence = (b1 >> 4) & 3;
    s.progressive_frame = (b1 >> 6) & 3;
    s.drop_frame = b2 & 3;
    s.aspect = static_cast<int32_t>((b2 >> 2) & 15) - 1;
    int pulldown = (b2 >> 6) & 3;
    s.pulldown = pulldown == 3 ? -1 : pulldown;
    c.padding = b3 == 0 ? 0 : block_bytes - b3;
    c.stream.assign(c.padding, 0);
    if (data.size() > settings_bytes) c.stream.insert(c.stream.end(), data.begin() + settings_bytes, data.end());
    return c;
}

std::vector<uint8_t> encode_settings(size_t rate_index, const oracle::JobSettings& s, uint8_t padding_byte) {
    uint8_t b1 = static_cast<uint8_t>((s.remove_pulldown & 1) | (s.field_order & 3) << 1 | (s.timecode & 1) << 3 |
                                      (s.progressive_sequence & 3) << 4 | (s.progressive_frame & 3) << 6);
    uint8_t pulldown = s.pulldown < 0 ? 3 : static_cast<uint8_t>(s.pulldown & 3);
    uint8_t b2 = static_cast<uint8_t>((s.drop_frame & 3) | ((s.aspect + 1) & 15) << 2 | pulldown << 6);
    return {static_cast<uint8_t>(rate_index), b1, b2, padding_byte};
}

std::string run_and_judge(JobRunner& runner, const FuzzCase& c, bool compare_literal) {
    JobRun run = runner.run(c.stream, c.settings);
    oracle::Meaning meaning = oracle::interpret(c.settings);
    if (std::string problem = judge_events(run, meaning); !problem.empty()) return problem;
    if (std::string problem = oracle::check_output(c.stream, run.output, c.settings); !problem.empty())
        return problem;
    if (std::string problem = judge_length(c.stream, run.output, run.final_report()); !problem.empty())
        return problem;
    if (std::string problem = judge_counts(c.stream, run); !problem.empty()) return problem;
    if (std::string problem = judge_output_file(run); !problem.empty()) return problem;
    if (!compare_literal) return {};

    // The bulk paths of the cursor must give what the bit-by-bit reference gives.
    JobRun reference = runner.run(c.stream, c.settings, true);
    if (reference.output != run.output)
        return "output differs from the bit-by-bit reference (" + std::to_string(run.output.size()) + " vs " +
               std::to_string(reference.output.size()) + " bytes)";
    if (reference.bits_read != run.bits_read || reference.frames_done != run.frames_done ||
        reference.gops_done != run.gops_done)
        return "statistics differ from the bit-by-bit reference";
    auto without_elapsed = [](std::vector<std::string> reports) {
        for (auto& r : reports)
            if (r.rfind(finish_text, 0) == 0) r.resize(std::string_view(finish_text).size());
        return reports;
    };
    if (without_elapsed(reference.reports) != without_elapsed(run.reports))
        return "reports differ from the bit-by-bit reference";
    return {};
}

}  // namespace fuzzjob
