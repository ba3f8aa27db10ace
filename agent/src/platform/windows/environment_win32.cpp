/*
 * Reads one environment variable as UTF-8: an empty one gives an empty string, while an unset one,
 * or one holding an unpaired surrogate, gives nullopt.
 */
#include "platform/environment.hpp"

#include <cwchar>

#include <windows.h>

namespace qiv::platform {

std::optional<std::string> environment_text(const char* name) {
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* w = _wgetenv(wname.c_str());
    if (!w) return std::nullopt;
    const int wlen = static_cast<int>(std::wcslen(w));
    // WideCharToMultiByte rejects a length of 0, so empty is answered here.
    if (wlen == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, wlen, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, wlen, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace qiv::platform
