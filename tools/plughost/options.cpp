// The one table of the commands' options, the parser every command reads its words with, and the
// help lines generated from the table.
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "mpeg2/frame_rates.h"

namespace plughost {
namespace {

constexpr unsigned job = pulldown_command;

const std::vector<Option>& table() {
    static const std::vector<Option> options = {
        // pulldown takes "-h" for a path, as it takes every word without "--".
        {"--help", nullptr, pulldown_command, ValueKind::none, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
        {"--help", "-h", flags_command | info_command | play_command | call_command, ValueKind::none, nullptr, {},
         nullptr, nullptr, nullptr, nullptr},
        {"--frame-rate", nullptr, job, ValueKind::rate, "R", {}, "a value",
         "23.976, 24, 25, 29.97, 30, 50, 59.94, 60 or keep", "SETPULLDOWN",
         "23.976, 24, 25, 29.97, 30, 50, 59.94 or 60, written into every\n"
         "sequence header; keep: each sequence keeps its own (default:\n"
         "the rate of IN's first sequence header; keep for a pipe)"},
        {"--remove-pulldown", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "SETPULLDOWN",
         "clear repeat_first_field in every picture, with the rest of\n"
         "the undoing of pull-down (see above)"},
        {"--field-order", nullptr, job, ValueKind::choice, "top|bottom|keep", {{"top", 1}, {"bottom", 2}, {"keep", 0}},
         "top, bottom or keep", "top, bottom or keep", "SETPULLDOWN",
         "force top_field_first to 1 or 0; keep: as the stream has it"},
        {"--timecodes", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "SETPULLDOWN",
         "regenerate the time code of every group of pictures"},
        {"--progressive-sequence", nullptr, job, ValueKind::choice, "set|clear", {{"set", 1}, {"clear", 2}},
         "set or clear", "set or clear", "SETPULLDOWN", ""},
        {"--progressive-frame", nullptr, job, ValueKind::choice, "set|clear", {{"set", 1}, {"clear", 2}},
         "set or clear", "set or clear", "SETPULLDOWN", "also sets chroma_420_type"},
        {"--pulldown", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "DOPULLDOWN",
         "add 3:2 pull-down flags (four pictures shown as ten fields),\n"
         "with the rest of the main job (see above)"},
        {"--drop-frame", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "DOPULLDOWN",
         "set drop_frame_flag in regenerated time codes"},
        {"--aspect", nullptr, job, ValueKind::choice, "1|2|3|4",
         {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"1:1", -1}, {"4:3", -2}, {"16:9", -3}, {"2.21:1", -4}},
         "1, 2, 3 or 4", "1, 2, 3 or 4 (1:1, 4:3, 16:9, 2.21:1)", "DOPULLDOWN",
         "aspect_ratio_information 1 to 4 as written; or a display ratio,\n"
         "1:1, 4:3, 16:9 or 2.21:1: in MPEG-1 the pixel shape that gives\n"
         "it for the stream's lines (525 or 625), where the editor can\n"
         "write one"},
        {"--force", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "this tool",
         "run a job that the checks before it refuse"},
        {"--json", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "this tool",
         "print the outcome as one JSON object on standard output"},
        {"--dry-run", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "this tool",
         "run the whole job without writing a file and say what it would\n"
         "change: per rewritten field, the headers that change and stay,\n"
         "and the first pictures' flags before and after"},
        {"--in-place", nullptr, job, ValueKind::none, nullptr, {}, nullptr, nullptr, "this tool",
         "write only the changed bytes back into IN itself (no OUT): a\n"
         "journal beside IN holds the original bytes until they are\n"
         "written; a cancel, or the next run after a crash, undoes them"},
        {"--stream", nullptr, job | flags_command, ValueKind::count, "N", {}, "a number of a video stream", nullptr,
         nullptr, "in a program or transport stream: the N-th video stream (default 0,\nthe first)"},
        {"--limit", nullptr, flags_command, ValueKind::count, "N", {}, "a number of pictures", nullptr, nullptr,
         "only the first N pictures are listed (the summary still covers the whole stream)"},
        {"--json", nullptr, flags_command, ValueKind::none, nullptr, {}, nullptr, nullptr, nullptr,
         "one JSON object, fields keyed by their names in ISO/IEC 13818-2"},
        {"--json", nullptr, info_command, ValueKind::none, nullptr, {}, nullptr, nullptr, nullptr, nullptr},
        {"--exit-at-end", nullptr, play_command, ValueKind::none, nullptr, {}, nullptr, nullptr, nullptr,
         "quit once the file has played to its end."},
    };
    return options;
}

const Option* lookup(Command command, const std::string& word) {
    for (const Option& o : table())
        if ((o.commands & command) && (word == o.name || (o.alias && word == o.alias))) return &o;
    return nullptr;
}

bool is_known_rate(const std::string& text) {
    if (text == "keep") return true;
    char* end = nullptr;
    double r = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return false;
    for (const mpeg2::FrameRate& rate : mpeg2::frame_rates)
        if (rate.code && r == rate.nominal) return true;
    return false;
}

bool is_count(const std::string& text) {
    char* end = nullptr;
    std::strtoull(text.c_str(), &end, 10);
    return !text.empty() && !*end && text[0] != '-';
}

// Whether the value fits the option; a choice's number goes to code.
bool check(const Option& o, const std::string& value, int32_t& code) {
    switch (o.kind) {
        case ValueKind::rate: return is_known_rate(value);
        case ValueKind::count: return is_count(value);
        case ValueKind::choice:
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
    if (!o.must) return name + " needs " + o.needs + ", not '" + value + "'";
    return name + " must be " + o.must + ", not '" + value + "'";
}

}  // namespace

const Given* Parsed::find(const char* name) const {
    for (auto g = given.rbegin(); g != given.rend(); ++g)
        if (!std::strcmp(g->option->name, name)) return &*g;  // the last one given counts
    return nullptr;
}

Parsed parse_options(const Syntax& syntax, const Args& args) {
    Parsed p;
    using Kind = ParseError::Kind;
    auto fail = [&](Kind kind, const std::string& word, const std::string& name, const std::string& complaint) {
        p.error = {kind, word, name, complaint};
        return p;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const bool optionish =
            word.rfind("--", 0) == 0 || (syntax.dash_options && word.size() > 1 && word[0] == '-');
        const Option* option = lookup(syntax.command, word);
        std::string name = word, value;
        bool has_value = false;
        if (!option && optionish) {
            if (size_t eq = word.find('='); eq != std::string::npos) {
                const Option* head = lookup(syntax.command, word.substr(0, eq));
                if (syntax.split_any_equals || (head && head->kind != ValueKind::none)) {
                    name = word.substr(0, eq);
                    value = word.substr(eq + 1);
                    has_value = true;
                    option = head;
                }
            }
        }
        if (!option) {
            if (optionish) return fail(Kind::unknown, word, name, "");
            if (syntax.max_words) {
                // An empty word holds no place: the next word takes it.
                std::erase(p.words, std::string());
                if (p.words.size() >= syntax.max_words) return fail(Kind::extra_word, word, word, "");
            }
            p.words.push_back(word);
            continue;
        }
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
            if (i + 1 >= args.size()) {
                const std::string complaint = option->must ? std::string(option->name) + " needs " + option->needs
                                                           : bad_value(*option, "");
                return fail(Kind::bad_value, word, name, complaint);
            }
            value = args[++i];
        }
        if (!check(*option, value, given.code)) return fail(Kind::bad_value, word, name, bad_value(*option, value));
        given.value = value;
        p.given.push_back(given);
    }
    return p;
}

bool is_help(Command command, const std::string& word) { return is_option(command, "--help", word); }

bool is_option(Command command, const char* name, const std::string& word) {
    const Option* o = lookup(command, word);
    return o && !std::strcmp(o->name, name);
}

std::string help_text(Command command, const char* head, size_t column, const char* tail) {
    std::string text = head;
    const char* section = nullptr;
    for (const Option& o : table()) {
        if (!(o.commands & command) || !o.help) continue;
        if (o.section && (!section || std::strcmp(section, o.section) != 0))
            text += std::string("options (") + o.section + "):\n";
        section = o.section;
        std::string left = std::string("  ") + o.name + (o.shown ? std::string(" ") + o.shown : "");
        // A help line starts at the column, or under it when the option is too long to leave room.
        const char* line = o.help;
        if (left.size() + 2 > column) {
            text += left + "\n";
            left.clear();
            if (!*line) continue;
        }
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

const char* choice_word(const char* name, int32_t code, const char* otherwise) {
    for (const Option& o : table())
        if (!std::strcmp(o.name, name))
            for (const Choice& c : o.choices)
                if (c.code == code) return c.word;
    return otherwise;
}

}  // namespace plughost
