#pragma once
// HKEY_CURRENT_USER redirected, for this process only, to a scratch key of
// its own that goes again at the end, so registry tests touch no setting of
// the user, also on a real Windows.
#include <windows.h>

#include <string>

namespace qiv::test {

class ScratchUserKey {
public:
    ScratchUserKey() : name_(L"Software\\QivTest-" + std::to_wstring(GetCurrentProcessId())) {
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr) == ERROR_SUCCESS &&
              RegOverridePredefKey(HKEY_CURRENT_USER, key_) == ERROR_SUCCESS;
    }
    ~ScratchUserKey() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (key_) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
    }
    ScratchUserKey(const ScratchUserKey&) = delete;
    ScratchUserKey& operator=(const ScratchUserKey&) = delete;

    // Whether the redirection is in place.
    bool ok() const { return ok_; }
    // The scratch key itself, for reading what was written "under HKCU".
    HKEY key() const { return key_; }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

}  // namespace qiv::test
