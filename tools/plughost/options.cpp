// The one table of the commands' options, the parser every command reads its words with, and the
// help lines generated from the table.
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "mpeg2/frame_rates.h"
#include "mpeg2/time_code.h"

namespace plughost {
namespace {

constexpr unsigned job = pulldown_command;

// Built at the first call and kept to the program's end, so the pointers that lookup, Given and
// choice_word hand out stay valid. A name may have several rows, as --json has, provided their
// command bits do not overlap: lookup takes the first match. The order of rows is also the order
// of the help.
const std::vector<Option>& table() {
    static const std::vector<Option> options = {
        // pulldown takes "-h" for a path, as it takes every word without "--".
        {.name = "--help", .commands = pulldown_command},
        {.name = "--help", .alias = "-h", .commands = flags_command | info_command | play_command | call_command},
        {.name = "--frame-rate",
         .commands = job,
         .kind = ValueKind::rate,
         .shown = "R",
         .needs = "a value",
         .must = "23.976, 24, 25, 29.97, 30, 50, 59.94, 60 or keep",
         .section = "SETPULLDOWN",
         .help = "23.976, 24, 25, 29.97, 30, 50, 59.94 or 60, written into every\n"
                 "sequence header; keep (the default): each sequence keeps its own"},
        {.name = "--remove-pulldown",
         .commands = job,
         .section = "SETPULLDOWN",
         .help = "clear repeat_first_field in every picture, with the rest of\n"
                 "the undoing of pull-down (see above)"},
        {.name = "--field-order",
         .commands = job,
         .kind = ValueKind::choice,
         .shown = "top|bottom|keep",
         .choices = {{"top", 1}, {"bottom", 2}, {"keep", 0}},
         .needs = "top, bottom or keep",
         .must = "top, bottom or keep",
         .section = "SETPULLDOWN",
         .help = "force top_field_first to 1 or 0; keep: as the stream has it"},
        {.name = "--timecodes",
         .commands = job,
         .section = "SETPULLDOWN",
         .help = "regenerate the time code of every group of pictures"},
        {.name = "--start-timecode",
         .commands = job,
         .kind = ValueKind::time_code,
         .shown = "HH:MM:SS:FF",
         .needs = "a time code",
         .must = "HH:MM:SS:FF (HH:MM:SS;FF for drop frame)",
         .section = "this tool",
         .help = "the first regenerated time code (implies --timecodes); else they\n"
                 "start at IN's first time code, its drop_frame_flag kept at 29.97\n"
                 "and 59.94 (from a pipe: at zero)"},
        {.name = "--progressive-sequence",
         .commands = job,
         .kind = ValueKind::choice,
         .shown = "set|clear",
         .choices = {{"set", 1}, {"clear", 2}},
         .needs = "set or clear",
         .must = "set or clear",
         .section = "SETPULLDOWN",
         .help = ""},
        {.name = "--progressive-frame",
         .commands = job,
         .kind = ValueKind::choice,
         .shown = "set|clear",
         .choices = {{"set", 1}, {"clear", 2}},
         .needs = "set or clear",
         .must = "set or clear",
         .section = "SETPULLDOWN",
         .help = "also sets chroma_420_type"},
        {.name = "--pulldown",
         .commands = job,
         .section = "DOPULLDOWN",
         .help = "add 3:2 pull-down flags (four pictures shown as ten fields),\n"
                 "with the rest of the main job (see above)"},
        {.name = "--drop-frame",
         .commands = job,
         .section = "DOPULLDOWN",
         .help = "set drop_frame_flag in regenerated time codes"},
        {.name = "--aspect",
         .commands = job,
         .kind = ValueKind::choice,
         .shown = "1|2|3|4",
         .choices = {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"1:1", -1}, {"4:3", -2}, {"16:9", -3}, {"2.21:1", -4}},
         .needs = "1, 2, 3 or 4",
         .must = "1, 2, 3 or 4 (1:1, 4:3, 16:9, 2.21:1)",
         .section = "DOPULLDOWN",
         .help = "aspect_ratio_information 1 to 4 as written; or a display ratio,\n"
                 "1:1, 4:3, 16:9 or 2.21:1: in MPEG-1 the pixel shape that gives\n"
                 "it for the stream's lines (525 or 625), where the editor can\n"
                 "write one"},
        {.name = "--force",
         .commands = job,
         .section = "this tool",
         .help = "run a job that the checks before it refuse"},
        {.name = "--json",
         .commands = job,
         .section = "this tool",
         .help = "print the outcome as one JSON object on standard output"},
        {.name = "--dry-run",
         .commands = job,
         .section = "this tool",
         .help = "run the whole job without writing a file and say what it would\n"
                 "change: per rewritten field, the headers that change and stay,\n"
                 "the runs of sequences changed and kept (pictures, display time,\n"
                 "time codes, what the job does there), and the first pictures'\n"
                 "flags before and after"},
        {.name = "--write-directly",
         .commands = job,
         .section = "this tool",
         .help = "where no unfinished file can be made beside an existing OUT (a\n"
                 "folder that may not be written to), write OUT itself in place:\n"
                 "a job that stops then leaves it part-written (without this\n"
                 "option such a job is refused)"},
        {.name = "--in-place",
         .commands = job,
         .section = "this tool",
         .help = "write only the changed bytes back into IN itself (no OUT): a\n"
                 "journal beside IN holds their original bytes until they are\n"
                 "written; a cancel, or the next run after a crash, undoes them"},
        {.name = "--stream",
         .commands = job | flags_command,
         .kind = ValueKind::count,
         .shown = "N",
         .needs = "a number of a video stream",
         .help = "in a program or transport stream: the N-th video stream (default 0,\nthe first; with "
                 "--program, of that program)"},
        {.name = "--program",
         .commands = job | flags_command,
         .kind = ValueKind::count,
         .shown = "N",
         .needs = "a program number",
         .help = "in a transport stream of several programs: the video of program N\n(its program_number, as "
                 "flags and info list them)"},
        {.name = "--pid",
         .commands = job | flags_command,
         .kind = ValueKind::pid,
         .shown = "PID",
         .needs = "a PID from 0x10 to 0x1FFE",
         .help = "in a transport stream: the video of that PID (0x101 or 257)"},
        {.name = "--limit",
         .commands = flags_command,
         .kind = ValueKind::count,
         .shown = "N",
         .needs = "a number of pictures",
         .help = "only the first N pictures are listed (the summary still covers the whole stream)"},
        {.name = "--json",
         .commands = flags_command,
         .help = "one JSON object, fields keyed by their names in ISO/IEC 13818-2"},
        {.name = "--json", .commands = info_command},
        {.name = "--exit-at-end", .commands = play_command, .help = "quit once the file has played to its end."},
    };
    return options;
}

// Matches whole words only, with no abbreviations, and returns null when this command lacks the
// option. "-h" finds a row for flags but none for pulldown, whose --help has no alias.
const Option* lookup(Command command, const std::string& word) {
    for (const Option& o : table())
        if ((o.commands & command) && (word == o.name || (o.alias && word == o.alias))) return &o;
    return nullptr;
}

// The value is compared as a number, without tolerance: 23.98 is not taken for 23.976.
bool is_known_rate(const std::string& text) {
    if (text == "keep") return true;
    char* end = nullptr;
    double r = std::strtod(text.c_str(), &end);
    // Nothing read means an empty or non-numeric word; a rest after the number refuses words such
    // as "24fps".
    if (end == text.c_str() || *end != '\0') return false;
    // Entries with code 0 stand for no rate and must not match.
    for (const mpeg2::FrameRate& rate : mpeg2::frame_rates)
        if (rate.code && r == rate.nominal) return true;
    return false;
}

// Only the form is checked, and 0 is accepted.
bool is_count(const std::string& text) {
    char* end = nullptr;
    std::strtoull(text.c_str(), &end, 10);
    // strtoull reads "-1" without an error and wraps it to a huge number, hence the look at the
    // first character. An empty word would also pass the test of the end, so it is refused by
    // itself.
    return !text.empty() && !*end && text[0] != '-';
}

// PIDs 0x10 to 0x1FFE carry elementary streams (ISO/IEC 13818-1, table 2-3).
bool is_pid(const std::string& text) {
    char* end = nullptr;
    // Base 0 takes the notation from the prefix: 0x101 and 257 are equal, and a leading 0 means
    // octal, so "010" is 8 and falls below the range.
    const unsigned long long pid = std::strtoull(text.c_str(), &end, 0);
    return !text.empty() && !*end && text[0] != '-' && pid >= 0x10 && pid <= 0x1FFE;
}

// Whether the value fits the option; a choice's number goes to code.
bool check(const Option& o, const std::string& value, int32_t& code) {
    // Only a choice writes to code; for the other kinds it keeps the caller's 0. The value's text
    // is stored by the caller, not converted here.
    switch (o.kind) {
        case ValueKind::rate: return is_known_rate(value);
        case ValueKind::count: return is_count(value);
        case ValueKind::time_code: return mpeg2::from_text(value).has_value();
        case ValueKind::pid: return is_pid(value);
        case ValueKind::choice:
            // Words must match exactly: under --aspect "16:9" gives -3 and "3" gives 3, which is
            // how parse_job_settings tells a ratio from a code.
            for (const Choice& c : o.choices)
                if (value == c.word) {
                    code = c.code;
                    return true;
                }
            return false;
        case ValueKind::none: break;
    }
    return true;
}

std::string bad_value(const Option& o, const std::string& value) {
    const std::string name = o.name;
    // Options without a `must` text fall back on `needs`: "--stream needs a number of a video
    // stream, not 'x'". With one, it reads "--field-order must be top, bottom or keep, not 'x'".
    if (!o.must) return name + " needs " + o.needs + ", not '" + value + "'";
    return name + " must be " + o.must + ", not '" + value + "'";
}

}  // namespace

// Null when the option was not given. The pointer leads into this Parsed's own list, so it lasts
// only as long as that list stays unchanged. Search by the full name, since an alias is stored
// under its row's name.
const Given* Parsed::find(const char* name) const {
    for (auto g = given.rbegin(); g != given.rend(); ++g)
        if (!std::strcmp(g->option->name, name)) return &*g;  // the last one given counts
    return nullptr;
}

// Walks the words once, left to right; options and plain words may be mixed. It stops at the first
// error, and the result then still holds what was gathered before it. A bare "--" does not end the
// options: it matches no row and is reported as unknown.
Parsed parse_options(const Syntax& syntax, const Args& args) {
    Parsed p;
    using Kind = ParseError::Kind;
    auto fail = [&](Kind kind, const std::string& word, const std::string& name, const std::string& complaint) {
        p.error = {kind, word, name, complaint};
        return p;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Decides whether a word that matches no row is an error or a plain word. With
        // dash_options a single dash counts too, but "-" alone remains a plain word.
        const bool optionish =
            word.rfind("--", 0) == 0 || (syntax.dash_options && word.size() > 1 && word[0] == '-');
        // The whole word is tried first; only when that fails is it cut at an equals sign.
        const Option* option = lookup(syntax.command, word);
        std::string name = word, value;
        bool has_value = false;
        if (!option && optionish) {
            if (size_t eq = word.find('='); eq != std::string::npos) {
                const Option* head = lookup(syntax.command, word.substr(0, eq));
                // Without split_any_equals only an option that takes a value is split: "--limit=5"
                // works, while "--json=1" stays whole and is unknown. With it, "--json=1" is split
                // and gets the clearer complaint that --json takes no value.
                if (syntax.split_any_equals || (head && head->kind != ValueKind::none)) {
                    name = word.substr(0, eq);
                    value = word.substr(eq + 1);
                    has_value = true;
                    option = head;
                }
            }
        }
        if (!option) {
            // The complaint is left empty: the caller words it from the name, which is the part
            // before the equals sign if the word was split.
            if (optionish) return fail(Kind::unknown, word, name, "");
            // A max_words of 0 sets no limit, and empty words are then kept for the caller to
            // judge.
            if (syntax.max_words) {
                // An empty word holds no place: the next word takes it.
                std::erase(p.words, std::string());
                if (p.words.size() >= syntax.max_words) return fail(Kind::extra_word, word, word, "");
            }
            p.words.push_back(word);
            continue;
        }
        // Help is noted in its own flag and never enters `given`. With help_ends the words after
        // it are not even checked, but an error before it has already been returned.
        if (!std::strcmp(option->name, "--help")) {
            p.help = true;
            if (syntax.help_ends) return p;
            continue;
        }
        Given given{option, "", 0};
        if (option->kind == ValueKind::none) {
            if (has_value) return fail(Kind::takes_no_value, word, name, name + " takes no value");
            p.given.push_back(given);
            continue;
        }
        if (!has_value) {
            // The option is the last word. Those with a `must` text get the short form,
            // "--frame-rate needs a value"; the others go through bad_value with an empty value.
            if (i + 1 >= args.size()) {
                const std::string complaint = option->must ? std::string(option->name) + " needs " + option->needs
                                                           : bad_value(*option, "");
                return fail(Kind::bad_value, word, name, complaint);
            }
            // The next word is taken whatever it looks like: in "--limit --json" the value is
            // "--json", which the check below then refuses. Advancing i keeps it from being read
            // again as a word of its own.
            value = args[++i];
        }
        // Also fills given.code for a choice, so it must run before the entry is stored.
        if (!check(*option, value, given.code)) return fail(Kind::bad_value, word, name, bad_value(*option, value));
        given.value = value;
        p.given.push_back(given);
    }
    return p;
}

bool is_help(Command command, const std::string& word) { return is_option(command, "--help", word); }

// Compares the name of the row found, not the word itself, so an alias counts as its option.
bool is_option(Command command, const char* name, const std::string& word) {
    const Option* o = lookup(command, word);
    return o && !std::strcmp(o->name, name);
}

// Puts the option lines of one command between head and tail. Text in the table is broken by hand
// at its newlines; nothing is wrapped here.
std::string help_text(Command command, const char* head, size_t column, const char* tail) {
    std::string text = head;
    const char* section = nullptr;
    for (const Option& o : table()) {
        // A null help hides the option, as with --json of info; an empty one still lists it,
        // without a description.
        if (!(o.commands & command) || !o.help) continue;
        // A heading is written whenever the section differs from the previous row's, so the rows
        // of a section must stay together in the table or its heading appears again. Rows without
        // a section get none.
        if (o.section && (!section || std::strcmp(section, o.section) != 0))
            text += std::string("options (") + o.section + "):\n";
        section = o.section;
        std::string left = std::string("  ") + o.name + (o.shown ? std::string(" ") + o.shown : "");
        // A help line starts at the column, or under it when the option is too long to leave room.
        const char* line = o.help;
        // Two spaces must fit before the column. At 33, "  --field-order top|bottom|keep" has 31
        // characters and just fits; "  --progressive-sequence set|clear" has 34 and stands on a
        // line of its own, which is all it gets, as its help is empty.
        if (left.size() + 2 > column) {
            text += left + "\n";
            left.clear();
            if (!*line) continue;
        }
        // One pass per line of help: the first is padded after the option's name, the later ones
        // from an empty start, so all begin at the same column.
        for (;;) {
            const char* end = std::strchr(line, '\n');
            left.resize(column, ' ');
            text += left + std::string(line, end ? end : line + std::strlen(line)) + "\n";
            if (!end) break;
            left.clear();
            line = end + 1;
        }
    }
    return text + tail;
}

// The reverse of the choice lookup in check: "--field-order" with 2 gives "bottom". It searches
// the rows of every command, and returns `otherwise` when no choice has that code.
const char* choice_word(const char* name, int32_t code, const char* otherwise) {
    for (const Option& o : table())
        if (!std::strcmp(o.name, name))
            for (const Choice& c : o.choices)
                if (c.code == code) return c.word;
    return otherwise;
}

}  // namespace plughost
