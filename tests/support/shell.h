// Commands for the tests, run through the shell.
#pragma once

#include <string>

namespace support {

// Runs a shell command; what it printed on standard output, and its exit status (-1 when it did
// not exit) when asked for.
std::string run(const std::string& command, int* status = nullptr);
// Runs a shell command, its output left to the test's own; throws when it does not succeed.
void must_run(const std::string& command);
// The text as one word of a shell command.
std::string quote(const std::string& text);

}  // namespace support
