#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qiv {
namespace {

using namespace std::string_literals;

const std::string R(UTF8_REPLACEMENT);

// One table for the strict rule: whether the text is valid, what the repair
// gives, and the first code point with its length.
TEST(Utf8, StrictRuleAndRepair) {
    struct Case {
        const char* name;
        std::string in;
        bool valid;
        std::string repaired;
        char32_t first_cp;
        std::size_t first_len;  // 0: no sequence starts at the first byte
    } cases[] = {
        {"empty", "", true, "", 0, 0},
        {"ascii with NUL", "a\0b"s, true, "a\0b"s, 'a', 1},
        {"two-byte", "\xC3\xA9", true, "\xC3\xA9", 0xE9, 2},
        {"three-byte", "\xE2\x80\xA6", true, "\xE2\x80\xA6", 0x2026, 3},
        {"four-byte", "\xF0\x9F\x96\xA8", true, "\xF0\x9F\x96\xA8", 0x1F5A8, 4},
        {"edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true,
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF", 0x80, 2},
        {"overlong two-byte space", "\xC0\xA0", false, R + R, 0, 0},
        {"overlong C1", "\xC1\xBF", false, R + R, 0, 0},
        {"overlong three-byte", "\xE0\x9F\xBF", false, R + R + R, 0, 0},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, R + R + R + R, 0, 0},
        {"surrogate low end", "\xED\xA0\x80", false, R + R + R, 0, 0},
        {"surrogate high end", "\xED\xBF\xBF", false, R + R + R, 0, 0},
        {"last before surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF", 0xD7FF, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R, 0, 0},
        {"lead F5", "\xF5\x80\x80\x80", false, R + R + R + R, 0, 0},
        {"FF", "x\xFF", false, "x" + R, 'x', 1},
        {"truncated two-byte", "a\xC3", false, "a" + R, 'a', 1},
        {"truncated three-byte", "\xE2\x80", false, R + R, 0, 0},
        {"truncated four-byte then ascii", "\xF0\x9F\x96z", false, R + R + R + "z", 0, 0},
        {"lone continuation", "\x80", false, R, 0, 0},
        {"continuation after a full sequence", "\xC3\xA9\xA9", false, "\xC3\xA9" + R, 0xE9, 2},
        {"bad byte keeps the next sequence", "\xE2\x28\xC3\xA9", false, R + "(\xC3\xA9", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.in), c.valid) << c.name;
        EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << c.name;
        EXPECT_TRUE(valid_utf8(to_valid_utf8(c.in))) << c.name;
        if (c.in.empty()) continue;
        const Utf8Char d = decode_utf8(c.in, 0);
        EXPECT_EQ(d.len, c.first_len) << c.name;
        if (c.first_len) {
            EXPECT_EQ(d.cp, c.first_cp) << c.name;
        }
        EXPECT_EQ(utf8_sequence_length(c.in, 0), c.first_len) << c.name;
    }
}

// The lax reader accepts what only the bit pattern allows, but still needs a
// lead byte and all of its continuation bytes.
TEST(Utf8, LaxReadsByBitPattern) {
    struct Case {
        const char* name;
        std::string in;
        char32_t cp;
        std::size_t len;
    } cases[] = {
        {"ascii", "A", 'A', 1},
        {"valid three-byte", "\xE3\x80\x80", 0x3000, 3},
        {"overlong space", "\xC0\xA0", 0x20, 2},
        {"overlong four-byte space", "\xF0\x80\x80\xA0", 0x20, 4},
        {"surrogate", "\xED\xA0\x80", 0xD800, 3},
        {"past U+10FFFF", "\xF7\xBF\xBF\xBF", 0x1FFFFF, 4},
        {"lone continuation", "\x80", 0, 0},
        {"F8 lead", "\xF8\x80\x80\x80\x80", 0, 0},
        {"truncated", "\xE2\x80", 0, 0},
        {"bad continuation", "\xC3(", 0, 0},
    };
    for (const auto& c : cases) {
        const Utf8Char d = decode_utf8_lax(c.in, 0);
        EXPECT_EQ(d.len, c.len) << c.name;
        if (c.len) {
            EXPECT_EQ(d.cp, c.cp) << c.name;
        }
    }
}

// Decoding in the middle of a text sees only what follows.
TEST(Utf8, DecodesAtAnOffset) {
    const std::string s = "a\xE2\x80\xA6\xC3";
    EXPECT_EQ(decode_utf8(s, 1).cp, 0x2026u);
    EXPECT_EQ(decode_utf8(s, 1).len, 3u);
    EXPECT_EQ(decode_utf8(s, 4).len, 0u);
    EXPECT_EQ(decode_utf8_lax(s, 4).len, 0u);
    EXPECT_EQ(decode_utf8(std::string_view(s).substr(0, 3), 1).len, 0u);
}

}  // namespace
}  // namespace qiv
