// The commands' options: one table (options.cpp) that every command parses its words with and
// whose help lines each command's --help prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace plughost {

// Bits, so that one row of the table serves several commands.
enum Command : unsigned {
    pulldown_command = 1,
    flags_command = 2,
    info_command = 4,
    play_command = 8,
    call_command = 16,
};

enum class ValueKind : uint8_t {
    none,    // a switch
    choice,  // one of the option's words, each standing for a number
    rate,    // a standard frame rate, or keep
    count,   // a whole number, not negative
    time_code,  // HH:MM:SS:FF, or HH:MM:SS;FF for drop frame
    pid,     // a transport stream's PID, decimal or 0x hexadecimal
};

struct Choice {
    const char* word;
    int32_t code;
};

// A row names only what it has: {.name = "--json", .commands = info_command}.
struct Option {
    const char* name = nullptr;   // "--frame-rate"
    const char* alias = nullptr;  // "-h", or nullptr
    unsigned commands = 0;
    ValueKind kind = ValueKind::none;
    const char* shown = nullptr;  // the value as the help shows it: "R", "top|bottom"
    std::vector<Choice> choices = {};
    const char* needs = nullptr;  // the complaint without a value: "--field-order needs top or bottom"
    const char* must = nullptr;   // the complaint for a wrong one, before "not 'x'"; nullptr: as needs
    const char* section = nullptr;  // the heading of the help lines it starts, for pulldown's groups
    const char* help = nullptr;     // its help lines, '\n' between them; nullptr: not listed
};

// One option as given, its value checked.
struct Given {
    const Option* option;
    std::string value;
    int32_t code = 0;  // a choice's number
};

// What went wrong, for the command to say in its own words.
struct ParseError {
    enum class Kind : uint8_t { none, unknown, takes_no_value, bad_value, extra_word } kind = Kind::none;
    std::string word;           // the whole word, or the word before "=" for takes_no_value
    std::string name;           // the option's name (an unknown one's word before "=" when split)
    std::string complaint;      // for bad_value: "--aspect needs 1, 2, 3 or 4"
};

struct Parsed {
    std::vector<std::string> words;  // the words that are no option, in order
    std::vector<Given> given;        // the options, in order
    bool help = false;
    ParseError error;
    bool ok() const { return error.kind == ParseError::Kind::none; }
    const Given* find(const char* name) const;  // the last one given of that name
};

// How a command reads its words; the differences are old and kept.
struct Syntax {
    Command command;
    bool split_any_equals = false;  // "--x=v" split for every word (pulldown), else only for an option with a value
    bool dash_options = false;      // a word with one leading '-' is an option too (play)
    bool help_ends = false;         // the help option ends the parsing (flags)
    size_t max_words = 0;           // a word past this many is an error where it stands; 0: no limit
};

Parsed parse_options(const Syntax& syntax, const Args& args);

// Whether a word is the help option of a command, or the option of that name.
bool is_help(Command command, const std::string& word);
bool is_option(Command command, const char* name, const std::string& word);

// The help text: head, the command's listed options with their help aligned at column, tail.
std::string help_text(Command command, const char* head, size_t column, const char* tail);

// The first word of an option's choice for a code ("top" for --field-order's 1), or otherwise.
const char* choice_word(const char* name, int32_t code, const char* otherwise);

}  // namespace plughost
