#include "platform/library.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

namespace {

// The system's message for the code, with the code itself.
std::string describe(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text(buf ? buf : L"", n);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    const std::string code_text = win32_error_text(code);
    return text.empty() ? code_text : utf8_from_wide(text) + " (" + code_text + ")";
}

// A missing or broken file must give an error value, never a dialog box that
// waits for a user nobody is watching.
Result<Library> load(const std::wstring& name) {
    DWORD old_mode = 0;
    const BOOL mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE h = LoadLibraryExW(name.c_str(), nullptr, 0);
    const DWORD code = GetLastError();
    if (mode_set) SetThreadErrorMode(old_mode, nullptr);
    if (!h) return Err{describe(code)};
    return Library{reinterpret_cast<void*>(h)};
}

}  // namespace

std::string shared_library_file_name(std::string_view stem) { return std::string(stem) + ".dll"; }

Result<Library> load_library_file(const std::filesystem::path& path) {
    // Only a full path keeps the loader from searching its own folders.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return load(ec ? path.wstring() : full.wstring());
}

Result<Library> load_library_by_name(const std::string& file_name) { return load(wide_from_utf8(file_name)); }

Result<void*> library_symbol(Library library, const char* name) {
    FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(library.native), name);
    if (!p) return Err{describe(GetLastError())};
    return reinterpret_cast<void*>(p);
}

}  // namespace qiv::platform
