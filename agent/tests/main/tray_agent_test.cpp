// The real agent with its window hidden on a private X server and its tray on
// a private session bus: a left click on the icon, the connect switch in the
// menu and the service's status changes all reach it while nothing but the
// frame pace drives it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/bus_tools.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/sni_watcher.hpp"
#include "support/test_hub.hpp"
#include "support/x11_window.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::function<void()> no_pump = [] {};

class TrayAgent : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto x = test::Xvfb::start(&why);
        ASSERT_TRUE(x) << why;
        xvfb_.emplace(std::move(*x));
        watcher_.emplace(true);
        ASSERT_EQ(watcher_->error(), "");

        fs::create_directories(dir_ / "xdg");
        nlohmann::ordered_json cfg = {{"slug", "toko-tray"}, {"hub_url", hub_.url()}, {"token", "rahasia"},
                                      {"default_printer", nullptr}};
        std::ofstream(dir_ / "config.json", std::ios::binary) << cfg.dump(2);

        const char* exe = std::getenv("QIV_AGENT_EXE");
        ASSERT_NE(exe, nullptr);
        test::SpawnOptions o;
        o.argv = {exe};
        o.cwd = dir_.path();
        o.stderr_file = dir_ / "stderr.txt";
        o.env["DISPLAY"] = xvfb_->display();
        o.env["HOME"] = dir_.path().string();
        o.env["XDG_CONFIG_HOME"] = (dir_ / "xdg").string();
        auto child = test::Child::spawn(o);
        ASSERT_TRUE(child);
        agent_.emplace(std::move(*child));

        ASSERT_TRUE(test::eventually([&] { return !watcher_->items().empty(); }, 20s)) << test::read_file(dir_ / "stderr.txt");
        item_ = watcher_->items().front();
        ASSERT_TRUE(test::eventually([&] { auto w = window(); return w && w->mapped; }, 10s));
        win_ = *window();
    }
    void TearDown() override {
        agent_.reset();
    }

    std::optional<test::X11WindowInfo> window() { return test::find_x11_window(xvfb_->display(), "QIV Print Agent"); }
    bool mapped() {
        auto w = window();
        return w && w->mapped;
    }
    void hide() {
        ASSERT_TRUE(test::send_wm_delete(xvfb_->display(), win_.id));
        ASSERT_TRUE(test::eventually([&] { return !mapped(); }, 5s));
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& e : test::get_layout(item_, no_pump).entries) out.push_back(e.type.empty() ? e.label : "---");
        return out;
    }
    int id_of(const std::string& label) {
        for (const auto& e : test::get_layout(item_, no_pump).entries)
            if (e.label == label) return e.id;
        ADD_FAILURE() << "no menu item " << label;
        return -1;
    }
    // Time from now until the watcher hears the menu relabel an item to `text`.
    std::optional<std::chrono::milliseconds> relabel_after(Clock::time_point since, const std::string& text) {
        std::optional<Clock::time_point> seen;
        test::eventually(
            [&] {
                for (const auto& s : watcher_->menu_signals())
                    for (const auto& c : s.changes)
                        if (c.property == "label" && c.value == text && s.at >= since) seen = s.at;
                return seen.has_value();
            },
            10s);
        if (!seen) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*seen - since);
    }

    std::optional<test::Xvfb> xvfb_;
    std::optional<test::SniWatcher> watcher_;
    test::TestHub hub_;
    test::TempDir dir_{"qiv-tray-agent"};
    std::optional<test::Child> agent_;
    std::string item_;
    test::X11WindowInfo win_;
};

TEST_F(TrayAgent, HiddenAgentFollowsTheMenuAndTheIcon) {
    hide();

    // The service's status reaches the menu while the window is hidden.
    ASSERT_TRUE(hub_.wait_connection(0, 20s));
    ASSERT_TRUE(test::eventually([&] { return labels()[1] == "Status: ONLINE"; }, 10s)) << labels()[1];

    // "Putuskan": the agent drops the hub and the menu says so.
    const int toggle = id_of("Putuskan");
    auto sent = Clock::now();
    ASSERT_EQ(test::click_menu(item_, toggle, no_pump).exit_code, 0);
    auto took = relabel_after(sent, "Sambung Ulang");
    ASSERT_TRUE(took) << "the toggle entry was never relabelled";
    std::cout << "menu choice to relabel while hidden: " << took->count() << " ms\n";
    RecordProperty("toggle_relabel_ms", static_cast<int>(took->count()));
    EXPECT_EQ(labels(), (std::vector<std::string>{"Buka QIV Print", "Status: OFFLINE", "---", "Sambung Ulang",
                                                  "Keluar"}));
    EXPECT_TRUE(hub_.wait_connection(0, 1s)->wait_ended(10s));

    // "Sambung Ulang": connected again, and the menu follows the service.
    EXPECT_EQ(id_of("Sambung Ulang"), toggle);
    ASSERT_EQ(test::click_menu(item_, toggle, no_pump).exit_code, 0);
    ASSERT_TRUE(hub_.wait_connection(1, 20s));
    EXPECT_TRUE(test::eventually([&] { return labels()[1] == "Status: ONLINE"; }, 10s)) << labels()[1];
    EXPECT_EQ(labels()[3], "Putuskan");

    // A right click only opens the menu; a left click opens the window.
    auto r = test::busctl({"call", item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu", "ii",
                           "10", "10"},
                          no_pump);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::this_thread::sleep_for(1s);  // more than two frame paces
    EXPECT_FALSE(mapped());

    sent = Clock::now();
    r = test::busctl({"call", item_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", "ii", "--",
                      "-3", "-4"},
                     no_pump);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(test::eventually([&] { return mapped(); }, 5s));
    auto opened = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    std::cout << "left click to a mapped window while hidden: " << opened.count() << " ms\n";
    RecordProperty("activate_show_ms", static_cast<int>(opened.count()));

    EXPECT_TRUE(agent_->running());
    EXPECT_EQ(test::read_file(dir_ / "stderr.txt").find("tray tidak tersedia"), std::string::npos);
}

// The panel goes away while the window is hidden: the window comes back,
// since no icon is left to bring it back; a panel that comes later gets the
// icon again, and the window hides to it once more.
TEST_F(TrayAgent, TheWindowComesBackWhenTheHostGoesAndTheIconWhenOneComes) {
    hide();
    watcher_.reset();
    ASSERT_TRUE(test::eventually([&] { return mapped(); }, 10s)) << test::read_file(dir_ / "stderr.txt");
    ASSERT_TRUE(test::eventually([&] { return test::read_file(dir_ / "stderr.txt").find("tray tidak tersedia: ") != std::string::npos; },
                         5s));

    watcher_.emplace(true);
    ASSERT_EQ(watcher_->error(), "");
    ASSERT_TRUE(test::eventually([&] { return !watcher_->items().empty(); }, 20s)) << test::read_file(dir_ / "stderr.txt");
    EXPECT_NE(watcher_->items().front(), item_);
    item_ = watcher_->items().front();
    const auto menu = labels();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0], "Buka QIV Print");
    EXPECT_EQ(menu[3], "Putuskan");
    hide();
    std::this_thread::sleep_for(1s);  // more than two frame paces
    EXPECT_FALSE(mapped());
    EXPECT_TRUE(agent_->running());
}

}  // namespace
}  // namespace qiv
