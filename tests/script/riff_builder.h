// Builds RIFF bytes for the reader tests: chunks with their true size, or with a size given.
#pragma once

#include <cstdint>
#include <string>

namespace riff {

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// id, the size field as given, the body, and a pad byte when the body's length is odd.
inline std::string chunk_sized(const std::string& id, uint32_t size, const std::string& body) {
    return id + le32(size) + body + (body.size() % 2 ? std::string(1, '\0') : std::string());
}
inline std::string chunk(const std::string& id, const std::string& body) {
    return chunk_sized(id, static_cast<uint32_t>(body.size()), body);
}
inline std::string list(const std::string& type, const std::string& children) { return chunk("LIST", type + children); }
inline std::string list_sized(const std::string& type, uint32_t size, const std::string& children) {
    return chunk_sized("LIST", size, type + children);
}
inline std::string riff_form(const std::string& form, const std::string& children) { return chunk("RIFF", form + children); }

// A 56-byte stream header of the given type; a 56-byte main header.
inline std::string strh(const std::string& type) { return chunk("strh", type + std::string(52, '\0')); }
inline std::string avih() { return chunk("avih", std::string(56, '\0')); }
inline std::string strl(const std::string& type) { return list("strl", strh(type) + chunk("strf", std::string(40, '\0'))); }

}  // namespace riff
