// A small JSON writer for --json: objects and arrays written in order, texts escaped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace plughost {

// Text grows in text_ while first_ and closers_ hold one entry for each object or array still
// open. Nothing checks the nesting: the caller gives keys inside objects and none inside arrays,
// and calls end() once per begin, never with nothing open.
class Json {
public:
    Json& begin_object(const char* key = nullptr) { return open(key, '{'); }
    Json& begin_array(const char* key = nullptr) { return open(key, '['); }
    // The level is popped before the line break, so the closing bracket lines up with the line
    // that opened it. An empty object or array stays on one line, as {} or [].
    Json& end() {
        bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        text_ += closers_.back();
        closers_.pop_back();
        return *this;
    }
    Json& field(const char* key, const std::string& value) { return put(key, quote(value)); }
    // Needed beside the std::string overload: without it a text literal would turn into bool and
    // be written as true.
    Json& field(const char* key, const char* value) { return put(key, quote(value)); }
    Json& field(const char* key, bool value) { return put(key, value ? "true" : "false"); }
    Json& field(const char* key, int value) { return put(key, std::to_string(value)); }
    Json& field(const char* key, int64_t value) { return put(key, std::to_string(value)); }
    Json& field(const char* key, uint64_t value) { return put(key, std::to_string(value)); }
    Json& field(const char* key, uint32_t value) { return put(key, std::to_string(value)); }
    Json& field(const char* key, double value) {
        char t[64];
        std::snprintf(t, sizeof t, "%.6f", value);
        return put(key, t);
    }
    // A number given as text, as it is ("29.97", "2019914.064000"); null for a text that is none.
    Json& number(const char* key, const std::string& text) {
        return put(key, is_number(text) ? text : std::string("null"));
    }
    Json& null(const char* key) { return put(key, "null"); }
    Json& value(const std::string& v) { return put(nullptr, quote(v)); }
    Json& value(uint64_t v) { return put(nullptr, std::to_string(v)); }
    // Everything written; a whole document once every object and array is ended.
    const std::string& text() const { return text_; }
    // What was written since the last take, for writing a long document as it grows.
    std::string take() {
        // Only the text is handed over; the open levels stay, so the next element still gets its
        // comma and indent.
        std::string t;
        t.swap(text_);
        return t;
    }

    // JSON's number syntax: -?(0|[1-9]d*)(.d+)?([eE][+-]?d+)?
    static bool is_number(const std::string& t) {
        // Each part moves i forward, and the text is a number only if i reaches its end. "-0.5"
        // and "1e5" pass; "", ".5", "1." and "29.97 " fail.
        size_t i = 0, n = t.size();
        auto digits = [&] {
            size_t from = i;
            while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
            return i > from;
        };
        if (i < n && t[i] == '-') ++i;
        // A leading 0 must be the whole integer part: "07" stops at the 7 and fails the final
        // test.
        if (i < n && t[i] == '0') ++i;
        else if (!digits()) return false;
        if (i < n && t[i] == '.' && (++i, !digits())) return false;
        if (i < n && (t[i] == 'e' || t[i] == 'E')) {
            ++i;
            if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
            if (!digits()) return false;
        }
        return i == n;
    }

    static std::string quote(const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char u[8];
                        std::snprintf(u, sizeof u, "\\u%04x", c);
                        out += u;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        return out + "\"";
    }

private:
    // The bracket is put before the new level is pushed, so it counts as an element of the
    // enclosing level and takes that level's comma and indent.
    Json& open(const char* key, char bracket) {
        put(key, std::string(1, bracket));
        first_.push_back(true);
        closers_.push_back(bracket == '{' ? '}' : ']');
        return *this;
    }
    // Every element passes through here, which keeps the commas right: the first on a level gets
    // none, later ones get one before their line break. At the top level neither is written.
    Json& put(const char* key, const std::string& raw) {
        if (!first_.empty()) {
            if (!first_.back()) text_ += ',';
            first_.back() = false;
            newline();
        }
        if (key) text_ += quote(key) + ": ";
        text_ += raw;
        return *this;
    }
    void newline() { text_ += '\n' + std::string(2 * first_.size(), ' '); }

    std::string text_;
    // True until the level has its first element; pushed and popped together with closers_.
    std::vector<bool> first_;
    std::string closers_;
};

}  // namespace plughost
