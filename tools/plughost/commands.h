// The command-line host's commands; each lives in its own file.
#pragma once

#include <string>
#include <vector>

namespace plughost {

using Args = std::vector<std::string>;  // the words after the command name

// A path as the messages name it: 'in.m2v'.
inline std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

// Path of a deliverable ("pelmark32", "darvion32") or of any library path given as is.
std::string library_path(const std::string& name);
// The folder the program runs from (the bundled sample sits beside the build).
std::string program_folder();
// The bundled sample: beside the program, or where an installation keeps it.
std::string sample_path();

int cmd_call(const Args& args);
int cmd_pulldown(const Args& args);
int cmd_info(const Args& args);
int cmd_play(const Args& args);
int cmd_flags(const Args& args);
int cmd_undo(const Args& args);

}  // namespace plughost
