/*
 * Converts between the UTF-16 of Windows calls and UTF-8, and turns Win32 error codes into text.
 * Both converters walk the input once and put U+FFFD where it is malformed, so bad text never
 * makes them fail. system_message fetches wide text and hands it back through utf8_from_wide.
 */
#include "platform/windows/wide_text.hpp"

#include <windows.h>

#include "util/utf8.hpp"

namespace qiv::platform {

namespace {

// Callers must keep surrogates out, as the three-byte branch would encode them. U+20AC takes that
// branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string utf8_from_wide(std::wstring_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char32_t u = static_cast<char16_t>(wide[i]);
        // The bounds test comes before the look at the next unit; a high surrogate at the very end
        // falls through to the replacement.
        if (is_high_surrogate(u) && i + 1 < wide.size() && is_low_surrogate(static_cast<char16_t>(wide[i + 1]))) {
            const char32_t lo = static_cast<char16_t>(wide[++i]);
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            out += UTF8_REPLACEMENT;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Char c = decode_utf8(utf8, i);
        // Stepping a single byte keeps the loop moving and lets decoding resume at the very next
        // byte.
        if (c.len == 0) {
            out += L'\xFFFD';
            ++i;
            continue;
        }
        if (c.cp >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c.cp - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c.cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c.cp);
        }
        i += c.len;
    }
    return out;
}

std::string win32_error_text(unsigned long code) { return "WIN32_ERROR(" + std::to_string(code) + ")"; }

std::string win32_error_text() { return win32_error_text(GetLastError()); }

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text(buf ? buf : L"", buf ? n : 0);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return utf8_from_wide(text);
}

}  // namespace qiv::platform
