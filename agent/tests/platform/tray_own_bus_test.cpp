// The tray where the session bus is missing or goes away. A program of its
// own: the tray keeps one bus connection per process, and these tests choose
// the bus (none, or a private daemon they stop) before any connection is made.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/tray.hpp"
#include "support/child_process.hpp"
#include "support/sni_watcher.hpp"

namespace qiv::platform {
namespace {

using namespace std::chrono_literals;

Result<std::unique_ptr<TrayIcon>> attempt() {
    static const std::uint8_t rgba[] = {1, 2, 3, 4};
    auto picture = create_tray_picture(rgba, 1, 1);
    auto menu = create_tray_menu();
    if (!picture || !menu) return Err{"setup"};
    if (!menu.value()->append_item(make_tray_item("Satu", true))) return Err{"setup"};
    return create_tray_icon(std::move(menu.value()), "Ujung alat", std::move(picture.value()));
}

// A bus daemon of the test's own; its address, or nothing.
std::optional<std::string> start_bus(std::optional<test::Child>& daemon) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    test::SpawnOptions o;
    o.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=3"};
    o.pass_fd = fds[1];
    if (auto c = test::Child::spawn(o)) daemon.emplace(std::move(*c));
    close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        address.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (!daemon || address.find('\n') == std::string::npos) return std::nullopt;
    address.resize(address.find('\n'));
    return address;
}

TEST(TrayBus, AnIconWhoseBusGoesAwayIsLostAndTheNextAttemptSaysWhy) {
    std::optional<test::Child> daemon;
    const auto address = start_bus(daemon);
    ASSERT_TRUE(address);
    setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    std::optional<test::SniWatcher> watcher(std::in_place, true);
    ASSERT_EQ(watcher->error(), "");

    auto icon = attempt();
    for (int i = 0; i < 250 && !icon; ++i) {
        std::this_thread::sleep_for(20ms);
        icon = attempt();
    }
    ASSERT_TRUE(icon) << icon.error();
    for (int i = 0; i < 250 && watcher->items().empty(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(watcher->items().empty());
    ASSERT_FALSE(icon.value()->lost());

    // Killed, so it cannot first tell anyone that the watcher is gone.
    ::kill(daemon->pid(), SIGKILL);
    daemon->wait(10s);
    std::optional<std::string> why;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(why = icon.value()->lost()) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(why);
    // The connection's end, or a call still open when it ended.
    EXPECT_TRUE(why->rfind("koneksi bus sesi terputus: ", 0) == 0 ||
                why->find("Connection terminated") != std::string::npos)
        << *why;
    icon.value().reset();
    watcher.reset();

    // The next attempt opens a new connection, which finds no bus there.
    auto again = attempt();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().rfind("bus sesi tidak tersedia: ", 0), 0u) << again.error();
}

TEST(TrayBus, WithoutABusEveryAttemptFailsWithTheReason) {
    std::string dir = (std::filesystem::temp_directory_path() / "qiv-tray-nobus-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        auto icon = attempt();
        ASSERT_FALSE(icon);
        EXPECT_EQ(icon.error().rfind("bus sesi tidak tersedia: ", 0), 0u) << icon.error();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qiv::platform
