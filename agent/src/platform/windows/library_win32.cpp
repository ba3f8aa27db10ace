#include "platform/library.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

namespace {

// The system's message for the code, with the code itself.
std::string describe(DWORD code) {
    const std::string text = system_message(code);
    const std::string code_text = win32_error_text(code);
    return text.empty() ? code_text : text + " (" + code_text + ")";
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
