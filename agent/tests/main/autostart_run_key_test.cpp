// Autostart through the real registry, as the settings card switches it: the
// Run value and the log lines. HKEY_CURRENT_USER is redirected to a scratch
// key for the test process, so no setting of the user is touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/autostart.hpp"
#include "platform/autostart.hpp"
#include "platform/process.hpp"
#include "service/shared_state.hpp"

namespace qiv {
namespace {

constexpr const wchar_t* RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunKeyAutostart : public ::testing::Test {
protected:
    void SetUp() override {
        name_ = L"Software\\QivRunKeyAutostart-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &scratch_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
    }
    void TearDown() override {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(scratch_);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, name_.c_str());
    }


    std::wstring value() const {
        wchar_t data[1024] = {};
        DWORD size = sizeof data;
        if (RegGetValueW(scratch_, RUN, L"QIV Print Agent", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
            return L"(none)";
        return data;
    }

    std::wstring name_;
    HKEY scratch_ = nullptr;
    SharedState shared_;
};

TEST_F(RunKeyAutostart, OnWritesTheQuotedProgramOffDeletesItAndBothAreLogged) {
    EXPECT_FALSE(query_autostart());  // not even the Run key exists yet
    bool flag = false;
    apply_autostart(flag, true, shared_);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(query_autostart());
    const auto exe = platform::executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(value(), L"\"" + exe->native() + L"\"");

    apply_autostart(flag, false, shared_);
    EXPECT_FALSE(flag);
    EXPECT_FALSE(query_autostart());
    EXPECT_EQ(value(), L"(none)");
    // Already gone: still a success.
    flag = true;
    apply_autostart(flag, false, shared_);
    EXPECT_FALSE(flag);
    EXPECT_EQ(log_snapshot(shared_), (std::vector<std::string>{"autostart DIAKTIFKAN (registry HKCU Run).",
                                                                "autostart dimatikan (registry HKCU Run).",
                                                                "autostart dimatikan (registry HKCU Run)."}));
}

}  // namespace
}  // namespace qiv
