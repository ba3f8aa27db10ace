// Without a session bus the icon cannot be made, and the reason says so. A
// program of its own: the tray keeps one bus connection per process, so this
// must run where none was ever opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/tray.hpp"

namespace qiv::platform {
namespace {

TEST(TrayWithoutBus, FailsWithTheReason) {
    std::string dir = (std::filesystem::temp_directory_path() / "qiv-tray-nobus-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);

    static const std::uint8_t rgba[] = {1, 2, 3, 4};
    auto picture = create_tray_picture(rgba, 1, 1);
    ASSERT_TRUE(picture) << picture.error();
    auto menu = create_tray_menu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu.value()->append_item(make_tray_item("Satu", true)));
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto icon = create_tray_icon(std::move(menu.value()), "Ujung alat", std::move(picture.value()));
        ASSERT_FALSE(icon);
        EXPECT_EQ(icon.error().rfind("bus sesi tidak tersedia: ", 0), 0u) << icon.error();
        menu = create_tray_menu();
        picture = create_tray_picture(rgba, 1, 1);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qiv::platform
