#pragma once
// The one string writer of both stored files and of every hub message.
#include <cstddef>
#include <string>
#include <string_view>

namespace qiv {

// Writes text as a JSON string: '"' and '\\' escaped with a backslash;
// U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r; other control
// characters below U+0020 as \u00xx (lower-case hex); everything else as its
// own UTF-8 bytes ('/' is not escaped). A byte that is not part of well-formed
// UTF-8 is written as U+FFFD, so what is written always reads back.
// out must have room for json_string_max_size(text.size()) bytes; returns the end.
char* write_json_string(char* out, std::string_view text);

// Most bytes write_json_string can produce for an n-byte text.
constexpr std::size_t json_string_max_size(std::size_t n) { return 6 * n + 2; }

// The same, appended to a string.
void append_json_string(std::string& out, std::string_view text);

// JSON string or null.
inline void append_json_opt_string(std::string& out, const std::string* text) {
    if (text)
        append_json_string(out, *text);
    else
        out += "null";
}

}  // namespace qiv
