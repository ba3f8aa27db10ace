#include "platform/process.hpp"

#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include <string>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

std::optional<std::filesystem::path> executable_path() {
    // The path may be longer than MAX_PATH; grow until it fits.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> command_line_arguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!wide) return args;
    for (int i = 0; i < count; ++i) args.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return args;
}

void use_binary_standard_streams() {
    // Without a redirected stream there is nothing to set, and nothing fails.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace qiv::platform
