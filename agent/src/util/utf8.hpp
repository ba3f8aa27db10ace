#pragma once
// UTF-8 reading shared by everything that checks, repairs or walks text.
// Standard library only: the fuzz targets build the readers and writers that use it.

#include <cstddef>
#include <string>
#include <string_view>

namespace qiv {

// U+FFFD REPLACEMENT CHARACTER as UTF-8.
inline constexpr std::string_view UTF8_REPLACEMENT = "\xEF\xBF\xBD";

inline constexpr bool is_utf8_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at p (p < end), or 0 when none
// starts there: overlong forms, surrogates, values past U+10FFFF, truncated
// sequences and stray continuation bytes are not text.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (!is_utf8_continuation(p[i])) return 0;
    return n;
}

inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    return utf8_sequence_length(p + i, p + s.size());
}

// A code point and the number of bytes it took; len 0 when no sequence starts there.
struct Utf8Char {
    char32_t cp = 0;
    std::size_t len = 0;
};

namespace utf8_detail {
inline char32_t assemble(std::string_view s, std::size_t i, std::size_t len) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (len == 1) return b0;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}
}  // namespace utf8_detail

// The code point at s[i] (i < s.size()), by the strict rule above.
inline Utf8Char decode_utf8(std::string_view s, std::size_t i) noexcept {
    const std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return {};
    return {utf8_detail::assemble(s, i, len), len};
}

// The code point at s[i] (i < s.size()) by the bit pattern alone: a lead byte
// and its continuation bytes, with overlong forms, surrogates and values up to
// 0x1FFFFF accepted. Only for the white-space rules that have always read text
// this way; everything else uses decode_utf8.
inline Utf8Char decode_utf8_lax(std::string_view s, std::size_t i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = b0 < 0x80          ? 1
                            : (b0 >> 5) == 0x6 ? 2
                            : (b0 >> 4) == 0xE ? 3
                            : (b0 >> 3) == 0x1E ? 4
                                                : 0;
    if (len == 0 || len > s.size() - i) return {};
    for (std::size_t k = 1; k < len; ++k)
        if (!is_utf8_continuation(static_cast<unsigned char>(s[i + k]))) return {};
    return {utf8_detail::assemble(s, i, len), len};
}

inline bool valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = utf8_sequence_length(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// Valid UTF-8 stays; every byte that does not start a valid sequence becomes U+FFFD.
inline std::string to_valid_utf8(std::string_view s) {
    if (valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const std::size_t n = utf8_sequence_length(p, end);
        if (n == 0) {
            out += UTF8_REPLACEMENT;
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

}  // namespace qiv
