#pragma once
// The one string writer of both stored files and of every hub message.
#include <string>
#include <string_view>

namespace qiv {

// Appends text as a JSON string: '"' and '\\' escaped with a backslash;
// U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r; other control
// characters below U+0020 as \u00xx (lower-case hex); everything else as its
// own UTF-8 bytes ('/' is not escaped). A byte that is not part of well-formed
// UTF-8 is written as U+FFFD, so what is written always reads back.
void append_json_string(std::string& out, std::string_view text);

// JSON string or null.
inline void append_json_opt_string(std::string& out, const std::string* text) {
    if (text)
        append_json_string(out, *text);
    else
        out += "null";
}

}  // namespace qiv
