// UTF-16 from the system to UTF-8 and back, with the repairs that names and
// arguments may need.
#include <gtest/gtest.h>

#include <string>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {
namespace {

TEST(WideText, ToUtf8) {
    const struct {
        const char* name;
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {"ASCII", L"Kasir 1", "Kasir 1"},
        {"two and three bytes", L"\u00d1and\u00fa \u6587", "\xC3\x91" "and\xC3\xBA \xE6\x96\x87"},
        {"surrogate pair", std::wstring{wchar_t(0xD83D), wchar_t(0xDDA8)}, "\xF0\x9F\x96\xA8"},
        {"lone high", std::wstring{L'a', wchar_t(0xD800), L'b'}, "a\xEF\xBF\xBD" "b"},
        {"lone low", std::wstring{wchar_t(0xDC00)}, "\xEF\xBF\xBD"},
        {"high at the end", std::wstring{L'x', wchar_t(0xDBFF)}, "x\xEF\xBF\xBD"},
        {"pair reversed", std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", L"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_from_wide(c.wide), c.utf8) << c.name;
}

TEST(WideText, FromUtf8) {
    EXPECT_EQ(wide_from_utf8("\xC3\x91" "and\xF0\x9F\x96\xA8"),
              (std::wstring{wchar_t(0xD1), L'a', L'n', L'd', wchar_t(0xD83D), wchar_t(0xDDA8)}));
    // A stray byte and a surrogate written as UTF-8 are not text.
    EXPECT_EQ(wide_from_utf8("a\xFF" "b\xED\xA0\x80"), (std::wstring{L'a', wchar_t(0xFFFD), L'b', wchar_t(0xFFFD),
                                                                    wchar_t(0xFFFD), wchar_t(0xFFFD)}));
}

TEST(WideText, ErrorText) { EXPECT_EQ(win32_error_text(5), "WIN32_ERROR(5)"); }

}  // namespace
}  // namespace qiv::platform
