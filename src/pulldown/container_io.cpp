#include "pulldown/container_io.h"

namespace pulldown {

ContainerIo::ContainerIo(container::Kind kind, int stream, platform::File& input, OutputFile& output, bool discard)
    : copy_(
          kind, stream,
          [&input](uint8_t* dst, size_t n, size_t& got) {
              uint32_t read = 0;
              const bool ok = input.read(dst, static_cast<uint32_t>(n), read);
              got = read;
              return ok;
          },
          [&output, discard](const uint8_t* src, size_t n) {
              // Before the job's first byte goes out, the output's old bytes make way.
              return discard || n == 0 || (output.claim() && output.file().write(src, static_cast<uint32_t>(n)));
          }) {}

size_t read_container_video(platform::File& input, container::Kind kind, int stream, unsigned char* dst, size_t n) {
    OutputFile none;
    ContainerIo io(kind, stream, input, none, true);
    size_t got = 0;
    if (!io.copy_.read(dst, n, got)) got = 0;
    return got;
}

bool ContainerIo::Source::next_block(unsigned char*& block, uint32_t& got) {
    block = block_;
    size_t n = 0;
    const bool ok = copy_.read(block_, block_capacity, n);
    got = static_cast<uint32_t>(n);
    return ok;
}

Status ContainerIo::Source::look_ahead(unsigned char (&bytes)[4], uint32_t& got) {
    size_t n = 0;
    if (!copy_.peek(bytes, 4, n)) n = 0;
    got = static_cast<uint32_t>(n);
    return ok_status;
}

Status ContainerIo::Sink::write(const unsigned char* bytes, uint32_t n) {
    if (n && !copy_.write(bytes, n)) return {Error::cannot_write};
    return ok_status;
}

}  // namespace pulldown
