/*
 * Passes commands to the system shell and reduces the wait status of both ways of running them to
 * one exit code.
 */
#include "shell.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace support {

namespace {
int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }
}  // namespace

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A command the shell cannot find does not end here; it shows in the exit status.
    if (!p) throw std::runtime_error("cannot run " + command);
    std::array<char, 65536> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(p);
    if (status) *status = exit_status(rc);
    return out;
}

void must_run(const std::string& command) {
    if (exit_status(std::system(command.c_str())) != 0) throw std::runtime_error("command failed: " + command);
}

std::string quote(const std::string& text) {
    std::string q = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds \' and reopens: it's
    // becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace support
