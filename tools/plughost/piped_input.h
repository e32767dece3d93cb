// IN as a pipe or a named pipe (standard input included): its first bytes are read ahead to tell
// what it is (a program or transport stream, video cut mid-stream), then handed on, those bytes
// first, through a pipe of plughost's own by a relay thread, so that the job reads the stream whole
// under the relay's path. Windows passes standard input through a temporary file (std_paths.h) and
// has no named pipes: nothing is done there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/demux.h"

namespace plughost {

class PipedInput {
public:
    // At most this much is read ahead; at least detect_bytes (or all there is) before the job, and
    // more only as fast as it comes: a writer may wait for the job before it writes on.
    static constexpr size_t read_ahead = 1 << 20;
    static constexpr size_t detect_bytes = 4096;

    PipedInput() = default;
    ~PipedInput();
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;

    // For a path that is a pipe: reads ahead, starts the relay and puts its path in place of the
    // given one (shown as the given one). "" when done or when the path is no pipe, else the problem.
    // A stop asked (interrupts above 0) while it waits for a writer ends the wait: interrupted.
    std::string take(std::string& path, const std::atomic<int>& interrupts, bool& interrupted);

    bool active() const { return relay_ != nullptr; }
    const std::vector<uint8_t>& first_bytes() const { return first_; }
    bool ended() const { return ended_; }  // the whole input lies in first_bytes()
    container::Kind kind() const;
    // Video whose first start code is no sequence header, one following later.
    bool mid_stream() const;

    struct Relay;  // what the relay thread works with

private:
    std::vector<uint8_t> first_;
    bool ended_ = false;
    std::shared_ptr<Relay> relay_;
    int read_end_ = -1;
};

}  // namespace plughost
