// The real agent in a real window on a private X server: it connects to a test
// hub and shows ONLINE, its cards stand where they belong on the screenshot,
// and the close button either ends it (no tray) or hides it to the tray, from
// where "Buka QIV Print" and "Keluar" work while it is hidden.
//
// The program runs under its own session bus (bus_main.cpp), so the tray case
// has a watcher of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/app_icon.hpp"
#include "main/card_style.hpp"
#include "main/config_file.hpp"
#include "support/child_process.hpp"
#include "service/shared_state.hpp"
#include "support/sni_watcher.hpp"
#include "support/cupsd.hpp"
#include "support/file_server.hpp"
#include "support/test_hub.hpp"
#include "support/hub_relay.hpp"
#include "support/x11_window.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Child;

std::uint32_t rgb_of(ImU32 c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

struct Shot {
    RgbaImage img;
    std::uint32_t at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
        return (std::uint32_t{img.pixels[i]} << 16) | (std::uint32_t{img.pixels[i + 1]} << 8) | img.pixels[i + 2];
    }
    int count(std::uint32_t rgb, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += at(x, y) == rgb;
        return n;
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class WindowXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        auto x = test::Xvfb::start(&why);
        ASSERT_TRUE(x) << why;
        xvfb_.emplace(std::move(*x));
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("qiv-window-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir_ / "run");
        fs::create_directories(dir_ / "xdg");
        Config cfg = default_config();
        cfg.slug = "toko-xvfb";
        cfg.hub_url = hub_.url();
        cfg.token = "rahasia";
        write_config(cfg);
    }
    void write_config(const Config& cfg) { std::ofstream(dir_ / "config.json", std::ios::binary) << config_text(cfg); }
    void TearDown() override {
        agent_.reset();
        fs::remove_all(dir_);
    }

    void start_agent(bool with_bus) {
        const char* exe = std::getenv("QIV_AGENT_EXE");
        ASSERT_NE(exe, nullptr);
        test::SpawnOptions o;
        o.argv = {exe};
        o.cwd = dir_;
        o.stderr_file = dir_ / "stderr.txt";
        o.env["DISPLAY"] = xvfb_->display();
        o.env["HOME"] = dir_.string();
        o.env["XDG_CONFIG_HOME"] = (dir_ / "xdg").string();
        // Under the sanitizers: the GL driver is unloaded when the display
        // closes, and what it keeps then has no module left to be named by in a
        // suppression. The in-process window tests check leaks of our own code.
        if (const char* asan = std::getenv("ASAN_OPTIONS")) o.env["ASAN_OPTIONS"] = std::string(asan) + ":detect_leaks=0";
        if (!with_bus) {
            o.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
            o.env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
        }
        auto child = Child::spawn(o);
        ASSERT_TRUE(child);
        agent_.emplace(std::move(*child));
    }

    std::optional<test::X11WindowInfo> window() { return test::find_x11_window(xvfb_->display(), "QIV Print Agent"); }

    Shot screenshot() {
        const fs::path png = dir_ / "shot.png";
        const int code = test::run_command({"import", "-window", "root", png.string()}, {{"DISPLAY", xvfb_->display()}});
        EXPECT_EQ(code, 0);
        const std::string bytes = slurp(png);
        auto img = decode_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        EXPECT_TRUE(img) << img.error();
        if (const char* keep = std::getenv("QIV_KEEP_SCREENSHOT")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
        return Shot{img ? std::move(img).value() : RgbaImage{}};
    }

    std::optional<test::Xvfb> xvfb_;
    test::TestHub hub_;
    fs::path dir_;
    std::optional<Child> agent_;
};

TEST_F(WindowXvfb, ConnectsShowsOnlineAndTheCloseButtonEndsItWithoutATray) {
    start_agent(false);
    if (HasFatalFailure()) return;
    auto conn = hub_.wait_connection(0, 20s);
    ASSERT_NE(conn, nullptr) << slurp(dir_ / "stderr.txt");
    ASSERT_TRUE(conn->wait_text(test::has_type("hello"), 10s));
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && w->mapped; }, 10s));
    const auto win = *window();
    EXPECT_EQ(win.width, 540);
    EXPECT_EQ(win.height, 760);
    // The welcome has come; give the window more than one frame pace.
    std::this_thread::sleep_for(1200ms);

    const Shot shot = screenshot();
    ASSERT_GE(static_cast<int>(shot.img.width), win.x + win.width);
    ASSERT_GE(static_cast<int>(shot.img.height), win.y + win.height);
    const int x0 = win.x, y0 = win.y;
    // Header card: ink border at the panel's corner, accent inside it.
    EXPECT_EQ(shot.at(x0 + 1, y0 + 1), rgb_of(COLOR_INK));
    EXPECT_EQ(shot.at(x0 + 8, y0 + 8), rgb_of(COLOR_ACCENT));
    int bottom = y0 + 8;
    while (bottom < y0 + 300 && shot.at(x0 + 8, bottom) == rgb_of(COLOR_ACCENT)) ++bottom;
    ASSERT_LT(bottom, y0 + 300);
    // Below it: its 3 px border, the 6 px shadow to the lower right, and the page.
    EXPECT_EQ(shot.at(x0 + 8, bottom + 2), rgb_of(COLOR_INK));
    EXPECT_EQ(shot.at(x0 + 8, bottom + 3 + 4), rgb_of(COLOR_INK));
    EXPECT_EQ(shot.at(x0 + 2, bottom + 3 + 4), rgb_of(COLOR_PAGE));
    EXPECT_EQ(shot.at(x0 + 2, bottom + 3 + 6 + 4), rgb_of(COLOR_PAGE));
    // The connection card starts 14 below the header card and is white inside.
    EXPECT_EQ(shot.at(x0 + 1, bottom + 3 + 14 + 1), rgb_of(COLOR_INK));
    EXPECT_EQ(shot.at(x0 + 8, bottom + 3 + 14 + 8), rgb_of(COLOR_CARD));
    // The badge is green in the connection card's first rows, with no red anywhere.
    const int card_top = bottom + 3 + 14;
    EXPECT_GT(shot.count(rgb_of(COLOR_ONLINE), x0, card_top, x0 + win.width, card_top + 60), 300);
    EXPECT_EQ(shot.count(rgb_of(COLOR_ALERT), x0, y0, x0 + win.width, y0 + win.height), 0);

    EXPECT_NE(slurp(dir_ / "stderr.txt").find("tray tidak tersedia: "), std::string::npos);
    ASSERT_TRUE(test::send_wm_delete(xvfb_->display(), win.id));
    EXPECT_EQ(agent_->wait(10s), std::optional<int>(0)) << slurp(dir_ / "stderr.txt");
}

TEST_F(WindowXvfb, AnAnnouncedJobIsPrintedOnTheCupsQueueAndShowsDone) {
    std::string why;
    test::PrivateCupsd* cupsd = test::shared_cupsd(&why);
    ASSERT_NE(cupsd, nullptr) << why;
    test::FileServer files;
    files.route("/api/jobs/win-1/file", test::FileReply::ok(slurp(fs::path(QIV_TEST_DATA) / "pdf" / "a4.pdf")));
    test::HubRelay relay(hub_.port(), files.port());
    Config cfg = default_config();
    cfg.slug = "toko-xvfb";
    cfg.hub_url = relay.ws_url();
    cfg.token = "rahasia";
    cfg.default_printer = cupsd->pwg_queue();
    write_config(cfg);
    const auto before = cupsd->newest_job(cupsd->pwg_queue());

    start_agent(false);
    if (HasFatalFailure()) return;
    auto conn = hub_.wait_connection(0, 20s);
    ASSERT_NE(conn, nullptr) << slurp(dir_ / "stderr.txt");
    ASSERT_TRUE(conn->wait_text(test::has_type("hello"), 10s));
    conn->send_text(nlohmann::json{{"type", "job_new"},
                                   {"job_id", "win-1-5c0ffee"},
                                   {"file_name", "Nota Mei.pdf"},
                                   {"file_type", "pdf"},
                                   {"download_path", "/api/jobs/win-1/file"}}
                        .dump());
    const auto done = conn->wait_text(
        [](std::string_view t) { return t.find("\"job_status\"") != t.npos && t.find("\"done\"") != t.npos; }, 60s);
    if (!done) {
        std::string seen;
        for (const auto& t : conn->texts()) seen += t + "\n";
        FAIL() << "hub got:\n" << seen << "queue.json: " << slurp(dir_ / "queue.json");
    }
    const auto job = cupsd->newest_job(cupsd->pwg_queue());
    ASSERT_TRUE(job);
    if (before) EXPECT_NE(job->id, before->id);
    const auto state = cupsd->wait_for_job(job->id);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state.value(), 9);
    EXPECT_NE(slurp(dir_ / "queue.json").find("\"done\""), std::string::npos);

    // The queue card, below the fold, shows the job; a failed one would show a
    // red error row.
    const auto win = window();
    ASSERT_TRUE(win);
    ASSERT_TRUE(test::send_wheel_down(xvfb_->display(), win->id, 270, 400, 20));
    std::this_thread::sleep_for(800ms);
    const Shot shot = screenshot();
    EXPECT_EQ(shot.count(rgb_of(COLOR_ALERT), win->x, win->y, win->x + win->width, win->y + win->height), 0);
    ASSERT_TRUE(test::send_wm_delete(xvfb_->display(), win->id));
    EXPECT_EQ(agent_->wait(20s), std::optional<int>(0)) << slurp(dir_ / "stderr.txt");
}

// The dbusmenu id of the item with that label, from the agent's menu.
std::optional<int> menu_item(const std::string& bus_name, const std::string& label, const fs::path& dir) {
    test::SpawnOptions o;
    o.argv = {"busctl", "--user", "--json=short", "call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
              "iias", "0", "--", "-1", "0"};
    o.stdout_file = dir / "layout.json";
    auto c = Child::spawn(o);
    if (!c || c->wait(10s) != std::optional<int>(0)) return std::nullopt;
    auto j = nlohmann::json::parse(slurp(dir / "layout.json"), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    for (const auto& child : j["data"][1][2]) {
        const auto& node = child["data"];
        if (node[1].contains("label") && node[1]["label"]["data"] == label) return node[0].get<int>();
    }
    return std::nullopt;
}

int click_menu(const std::string& bus_name, int id) {
    return test::run_command({"busctl", "--user", "call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                              "isvu", std::to_string(id), "clicked", "s", "", "0"},
                             {});
}

TEST_F(WindowXvfb, CloseHidesToTheTrayAndTheMenuOpensAndQuitsWhileHidden) {
    test::SniWatcher watcher(true);
    ASSERT_EQ(watcher.error(), "");
    start_agent(true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return !watcher.items().empty(); }, 20s)) << slurp(dir_ / "stderr.txt");
    const std::string item = watcher.items().front();
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && w->mapped; }, 10s));
    const auto win = *window();

    ASSERT_TRUE(test::send_wm_delete(xvfb_->display(), win.id));
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && !w->mapped; }, 5s));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(agent_->running());

    const auto open = menu_item(item, "Buka QIV Print", dir_);
    const auto quit = menu_item(item, "Keluar", dir_);
    ASSERT_TRUE(open && quit);
    // Hidden frames keep coming, so a menu choice is acted on within the pace.
    ASSERT_EQ(click_menu(item, *open), 0);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && w->mapped; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);

    ASSERT_TRUE(test::send_wm_delete(xvfb_->display(), win.id));
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && !w->mapped; }, 5s));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(click_menu(item, *quit), 0);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(agent_->wait(10s), std::optional<int>(0)) << slurp(dir_ / "stderr.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(slurp(dir_ / "stderr.txt").find("tray tidak tersedia"), std::string::npos);
}

TEST_F(WindowXvfb, TheQuitButtonEndsItAlthoughTheTrayExists) {
    test::SniWatcher watcher(true);
    ASSERT_EQ(watcher.error(), "");
    start_agent(true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return !watcher.items().empty(); }, 20s)) << slurp(dir_ / "stderr.txt");
    ASSERT_TRUE(wait_for([&] { auto w = window(); return w && w->mapped; }, 10s));
    std::this_thread::sleep_for(800ms);
    const auto win = *window();
    const Shot shot = screenshot();
    // The accent buttons of the connection card: "KELUAR APLIKASI" is the one
    // furthest right in the upper part of the window, below the header card.
    int bottom = win.y + 8;
    while (bottom < win.y + 300 && shot.at(win.x + 8, bottom) == rgb_of(COLOR_ACCENT)) ++bottom;
    int right = -1, right_y = -1;
    for (int y = bottom + 20; y < bottom + 260; ++y)
        for (int x = win.x; x < win.x + win.width; ++x)
            if (shot.at(x, y) == rgb_of(COLOR_ACCENT) && x > right) {
                right = x;
                right_y = y;
            }
    ASSERT_GT(right, 0);
    ASSERT_TRUE(test::send_left_click(xvfb_->display(), win.id, right - 10 - win.x, right_y - win.y));
    EXPECT_EQ(agent_->wait(10s), std::optional<int>(0)) << slurp(dir_ / "stderr.txt");
}

TEST(WindowStart, NoDisplayGivesOneErrorLineAndExitCode1) {
    const char* exe = std::getenv("QIV_AGENT_EXE");
    ASSERT_NE(exe, nullptr);
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("qiv-nodisplay-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    test::SpawnOptions o;
    o.argv = {exe};
    o.cwd = dir;
    o.stderr_file = dir / "stderr.txt";
    o.env["DISPLAY"] = std::nullopt;
    o.env["WAYLAND_DISPLAY"] = std::nullopt;
    auto c = Child::spawn(o);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wait(20s), std::optional<int>(1));
    const std::string err = slurp(dir / "stderr.txt");
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The window mode stopped before start-up: no files, no service.
    EXPECT_FALSE(fs::exists(dir / "config.json"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qiv
