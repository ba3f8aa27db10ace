#pragma once
// UTF-16 at the system boundary, UTF-8 everywhere above it.
#include <string>
#include <string_view>

namespace qiv::platform {

// An unpaired surrogate becomes U+FFFD: names and arguments from the system
// are not guaranteed to be valid UTF-16.
std::string utf8_from_wide(std::wstring_view wide);

// Invalid UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view utf8);

// "WIN32_ERROR(n)" of GetLastError() of the calling thread.
std::string win32_error_text();
std::string win32_error_text(unsigned long code);

// The system's own message for an error code, without its closing line break;
// empty when the system has none.
std::string system_message(unsigned long code);

}  // namespace qiv::platform
