// The fuzz oracle itself, on hand-built streams: it must pass what the rules allow and catch
// every other change, or the fuzzing proves nothing.
#include <gtest/gtest.h>

#include "stream_oracle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// sequence_header 720x480, aspect 2, frame rate 4, no matrices; sequence_extension;
// group_of_pictures_header; picture_header; picture_coding_extension; a slice; sequence_end_code.
const Bytes mpeg2 = {
    0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18,  // 0: sequence header
    0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,              // 12: sequence extension
    0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40,                          // 22: group of pictures
    0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,                          // 30: picture header
    0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80,                    // 38: picture coding extension
    0x00, 0x00, 0x01, 0x01, 0x13, 0xF8, 0x7D, 0x29,                          // 47: slice
    0x00, 0x00, 0x01, 0xB7};                                                 // 55: sequence end code

oracle::JobSettings with_rate(std::string rate) {
    oracle::JobSettings s;
    s.frame_rate = std::move(rate);
    return s;
}

Bytes changed(Bytes b, size_t offset, uint8_t value) {
    b[offset] = value;
    return b;
}

TEST(Oracle, SettingsMeanWhatTheScriptFunctionsMake) {
    struct Case {
        const char* rate;
        int code;
    } rates[] = {{"29.97", 4}, {"25", 3}, {"23.976", 1}, {" 25", 3}, {"+23.976", 1}, {"2.5e1", 3}, {"29.970", 4},
                 {"25fps", 3}, {"30", 5}, {"24", 2}, {"50", 6}, {"59.94", 7}, {"60", 8}, {"", 0}, {"23.97", 0}, {"nan", 0}, {"0x19", 3}, {"-0x-19", 0}, {"0x+19", 0}, {"0x32p+-1", 6}};
    for (const auto& c : rates) EXPECT_EQ(oracle::interpret(with_rate(c.rate)).frame_rate_code, c.code) << c.rate;
    oracle::JobSettings s;
    s.aspect = 5;
    EXPECT_TRUE(oracle::interpret(s).refused);
    s.aspect = -3;
    EXPECT_FALSE(oracle::interpret(s).refused);
    EXPECT_EQ(oracle::interpret(s).aspect_code, 0);
    s.remove_pulldown = 1, s.pulldown = 1;
    EXPECT_TRUE(oracle::interpret(s).refused);
    s.drop_frame = 1;
    EXPECT_FALSE(oracle::interpret(s).drop);
    s.drop_frame = 2;
    EXPECT_TRUE(oracle::interpret(s).drop);
}

TEST(Oracle, PassesWhatTheRulesMayWrite) {
    auto s = with_rate("25");
    s.aspect = 3;
    s.timecode = 1;
    s.progressive_sequence = 2;
    s.field_order = 1;
    s.progressive_frame = 2;
    Bytes out = mpeg2;
    out[7] = 0x33;                                        // aspect 3, frame rate code 3
    out[17] = 0x8A & ~0x08;                               // progressive_sequence cleared
    out[26] = 0x00, out[27] = 0x08, out[28] = 0x00;       // time code 00:00:00:00 with the marker bit
    out[45] = 0x41 | 0x80;                                // top_field_first set
    out[45] &= ~0x01, out[46] = 0x00;                     // chroma_420_type, progressive_frame cleared
    EXPECT_EQ(oracle::check_output(mpeg2, out, s, oracle::Strictness::well_formed), "");
    EXPECT_EQ(oracle::check_output(mpeg2, {}, s), "");
    // The walk stopped at the end code prefix; its value comes back as the completing 0xB7.
    EXPECT_EQ(oracle::check_output(mpeg2, Bytes(out.begin(), out.end()), s), "");

    // A header that runs over the input's closing end code: the whole input, then 0xB7.
    const Bytes cut = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x00, 0x00, 0x01, 0xB7};
    Bytes whole = cut;
    whole[7] = 0x33;
    whole.push_back(0xB7);
    EXPECT_EQ(oracle::check_output(cut, whole, s), "");
}

TEST(Oracle, CatchesEveryOtherChange) {
    auto s = with_rate("29.97");
    struct Case {
        const char* what;
        Bytes out;
    } cases[] = {
        {"a slice byte", changed(mpeg2, 52, 0x12)},
        {"horizontal size", changed(mpeg2, 4, 0x2C)},
        {"the wrong frame rate code", changed(mpeg2, 7, 0x23)},
        {"aspect without a setting", changed(mpeg2, 7, 0x34)},
        {"progressive_sequence left alone by the setting", changed(mpeg2, 17, 0x82)},
        {"time code without the setting", changed(mpeg2, 27, 0x09)},
        {"repeat_first_field without pull-down", changed(mpeg2, 45, 0x43)},
        {"top_field_first without a setting", changed(mpeg2, 45, 0xC1)},
        {"a byte past the input", [] { Bytes b = mpeg2; b.push_back(0xB7); b.push_back(0xB7); return b; }()},
    };
    for (const auto& c : cases) EXPECT_NE(oracle::check_output(mpeg2, c.out, s), "") << c.what;

    // A rewritten field holding a value the settings do not give.
    auto forced = with_rate("29.97");
    forced.field_order = 2;
    forced.progressive_frame = 1;
    EXPECT_NE(oracle::check_output(mpeg2, changed(mpeg2, 45, 0xC1), forced), "");  // top first, not bottom
    EXPECT_NE(oracle::check_output(mpeg2, changed(mpeg2, 46, 0x00), forced), "");  // progressive_frame cleared
    forced.pulldown = 1;
    forced.progressive_frame = 0;
    EXPECT_EQ(oracle::check_output(mpeg2, changed(mpeg2, 45, 0x43), forced), "");  // phase 4 of the pattern
    EXPECT_NE(oracle::check_output(mpeg2, changed(mpeg2, 45, 0x40), forced), "");  // progressive_frame != repeat

    // Strict: a sequence header left with its old code.
    EXPECT_NE(oracle::check_output(mpeg2, mpeg2, with_rate("25"), oracle::Strictness::well_formed), "");
    // A refused job writes nothing.
    auto refused = with_rate("30");
    refused.aspect = 5;
    EXPECT_NE(oracle::check_output(mpeg2, mpeg2, refused), "");
    // Only a completing end code may be appended.
    Bytes no_end(mpeg2.begin(), mpeg2.end() - 4);
    Bytes appended = no_end;
    appended.push_back(0xB7);
    EXPECT_NE(oracle::check_output(no_end, appended, s), "");
}

TEST(Oracle, ExtensionsOutsideTheSyntaxMustNotChange) {
    oracle::JobSettings s = with_rate("29.97");
    s.progressive_sequence = 2;
    s.pulldown = 1;
    // A sequence display extension (identifier 2) in the sequence extension's place.
    Bytes display = mpeg2;
    display[16] = 0x24;
    EXPECT_NE(oracle::check_output(display, changed(display, 17, 0x82), s), "");
    // Without an extension after the first sequence header (MPEG-1) no picture flag changes.
    Bytes mpeg1(mpeg2.begin(), mpeg2.begin() + 12);
    mpeg1.insert(mpeg1.end(), mpeg2.begin() + 22, mpeg2.end());  // drops the sequence extension
    size_t flags = 45 - 10;
    EXPECT_EQ(oracle::check_output(mpeg1, mpeg1, s), "");
    EXPECT_EQ(oracle::check_output(mpeg2, changed(mpeg2, 45, 0xC3), s), "");  // pattern phase 2
    EXPECT_NE(oracle::check_output(mpeg1, changed(mpeg1, flags, 0xC3), s), "");
    // A first start code other than a sequence header: nothing changes at all.
    Bytes group_first(mpeg2.begin() + 22, mpeg2.end());
    EXPECT_NE(oracle::check_output(group_first, changed(group_first, 5, 0x09), with_rate("29.97")), "");
}

}  // namespace
