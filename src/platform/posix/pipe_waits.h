// Opens, reads and writes of named pipes that wait in slices, so that a thread's wait flags
// (platform/thread.h) can end a wait for a pipe's other end that never comes.
#pragma once

#include <sys/types.h>

namespace platform::posix {

// open(2) that does not wait inside the system. A pipe stays non-blocking: an opening for writing
// is tried again until a reader is there; one for reading returns at once, and its reads wait for
// a writer (no_writer_yet). Anything else is left as a blocking open leaves it. -1 with errno set
// on failure.
int open_waiting(const char* path, int flags, mode_t mode);

// Waits until a non-blocking descriptor is ready for events (POLLIN or POLLOUT), or its other end
// has gone; false if the thread's wait flags ended the wait or polling failed.
bool wait_until_ready(int fd, short events);

// A read of 0 bytes is the end of a file, except from a pipe that no writer has opened yet (on
// Linux a pipe reports a hang-up only once a writer has come and gone): then this waits for one.
enum class EmptyRead { end, read_again, failed };
EmptyRead after_empty_read(int fd);

}  // namespace platform::posix
