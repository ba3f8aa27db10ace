// The Run value through the real registry, under a scratch HKEY_CURRENT_USER.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "support/windows/scratch_user_key.hpp"

namespace qiv::platform {
namespace {

constexpr const wchar_t* RUN = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* VALUE = L"QIV Print Agent";

class RunKeyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(user_.ok()); }

    struct Raw {
        DWORD type = 0;
        std::vector<BYTE> data;
    };

    // The value as the registry holds it, read beside the code under test
    // (RegQueryValueExW: RegGetValueW would add a missing terminator).
    Raw read_raw() const {
        Raw raw;
        HKEY run = nullptr;
        if (RegOpenKeyExW(user_.key(), RUN, 0, KEY_QUERY_VALUE, &run) != ERROR_SUCCESS) return raw;
        DWORD size = 0;
        if (RegQueryValueExW(run, VALUE, nullptr, &raw.type, nullptr, &size) == ERROR_SUCCESS) {
            raw.data.resize(size);
            RegQueryValueExW(run, VALUE, nullptr, &raw.type, raw.data.data(), &size);
            raw.data.resize(size);
        }
        RegCloseKey(run);
        return raw;
    }

    std::unique_ptr<AutostartKey> open(bool write) {
        AutostartOpen opened = open_autostart_key(write);
        EXPECT_EQ(opened.code, 0);
        return std::move(opened.key);
    }

    test::ScratchUserKey user_;
};

TEST_F(RunKeyTest, ReadingNeedsTheKeyWritingCreatesIt) {
    AutostartOpen reading = open_autostart_key(false);
    EXPECT_EQ(reading.key, nullptr);
    EXPECT_EQ(reading.code, ERROR_FILE_NOT_FOUND);

    ASSERT_NE(open(true), nullptr);
    auto key = open(false);
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->entry_exists());
}

// REG_SZ with the terminating NUL inside the stored size, so readers that trust
// the size get a terminated string. Wine adds a missing terminator itself, so
// under Wine only the data and type can fail here; on Windows the size can too.
TEST_F(RunKeyTest, WritesTheQuotedPathAsTerminatedRegSz) {
    const std::wstring path = L"C:\\Users\\Dédé\\QIV Print\\qiv-print-agent.exe";
    const std::wstring want = L"\"" + path + L"\"";
    ASSERT_EQ(open(true)->write_entry(autostart_command(path)), 0);

    Raw raw = read_raw();
    EXPECT_EQ(raw.type, static_cast<DWORD>(REG_SZ));
    ASSERT_EQ(raw.data.size(), (want.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(raw.data.data()), want.size() + 1),
              want + std::wstring(1, L'\0'));
}

TEST_F(RunKeyTest, AnyValueOfTheNameCountsAndDeletingTwiceIsFine) {
    ASSERT_NE(open(true), nullptr);
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExW(user_.key(), RUN, 0, KEY_SET_VALUE, &run), ERROR_SUCCESS);
    const DWORD other = 7;
    RegSetValueExW(run, VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), sizeof other);
    RegCloseKey(run);
    EXPECT_TRUE(open(false)->entry_exists());

    auto writer = open(true);
    EXPECT_EQ(writer->delete_entry(), 0);
    EXPECT_FALSE(open(false)->entry_exists());
    EXPECT_EQ(writer->delete_entry(), 0);
}

TEST_F(RunKeyTest, RefusalsComeBackAsTheSystemsCode) {
    ASSERT_NE(open(true), nullptr);
    // A key opened for reading may not be written.
    EXPECT_EQ(open(false)->write_entry("\"x.exe\""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(read_raw().data.size(), 0u);
}

TEST(AutostartCommand, QuotesThePathAsText) {
    struct Case {
        std::wstring path;
        std::string command;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\QIV\\qiv-print-agent.exe", "\"C:\\Program Files\\QIV\\qiv-print-agent.exe\""},
        {L"D:\\Pengguna\\Dédé\\qiv.exe", "\"D:\\Pengguna\\D\xC3\xA9" "d\xC3\xA9\\qiv.exe\""},
        // Not valid Unicode: the lone surrogate becomes U+FFFD.
        {std::wstring(L"C:\\a") + L'\xD800' + L"b.exe", "\"C:\\a\xEF\xBF\xBD" "b.exe\""},
    };
    for (const Case& c : cases) EXPECT_EQ(autostart_command(c.path), c.command);
}

}  // namespace
}  // namespace qiv::platform
