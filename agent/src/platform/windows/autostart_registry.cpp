// Autostart as the value "QIV Print Agent" under the per-user Run key:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run. Windows starts the REG_SZ
// command it holds at log-on; the value's existence means on.
#include "platform/autostart.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.hpp"

namespace qiv::platform {

const char* const AGENT_EXECUTABLE_NAME = "qiv-print-agent.exe";

namespace {

constexpr const wchar_t* RUN_SUBKEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE_NAME = L"QIV Print Agent";

class RunKey final : public AutostartKey {
public:
    explicit RunKey(HKEY key) : key_(key) {}
    ~RunKey() override { RegCloseKey(key_); }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    // Only existence is asked: no type, data or size.
    bool entry_exists() override {
        return RegQueryValueExW(key_, VALUE_NAME, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    // REG_SZ data is NUL-terminated and its size counts the terminator.
    int write_entry(const std::string& command) override {
        const std::wstring data = wide_from_utf8(command);
        const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
        return static_cast<int>(RegSetValueExW(key_, VALUE_NAME, 0, REG_SZ,
                                               reinterpret_cast<const BYTE*>(data.c_str()), bytes));
    }

    int delete_entry() override {
        const LSTATUS rc = RegDeleteValueW(key_, VALUE_NAME);
        return rc == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(rc);
    }

private:
    HKEY key_;
};

}  // namespace

// Windows splits a command line at spaces outside quotes; a file name cannot
// hold a quote, so quoting the path is all it takes.
std::string autostart_command(const std::filesystem::path& executable) {
    std::string command(1, '"');
    command += utf8_from_wide(executable.native());
    command += '"';
    return command;
}

AutostartOpen open_autostart_key(bool write) {
    HKEY key = nullptr;
    const LSTATUS rc = write ? RegCreateKeyExW(HKEY_CURRENT_USER, RUN_SUBKEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_SET_VALUE, nullptr, &key, nullptr)
                             : RegOpenKeyExW(HKEY_CURRENT_USER, RUN_SUBKEY, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return {nullptr, static_cast<int>(rc)};
    return {std::make_unique<RunKey>(key), 0};
}

}  // namespace qiv::platform
