#include "support/bus_tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace qiv::test {

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Where busctl's answers go; removed when the program ends.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qiv-tray-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::filesystem::path& scratch_dir() {
    static const ScratchDir dir;
    return dir.path;
}

}  // namespace

nlohmann::json BusctlResult::json() const {
    auto j = nlohmann::json::parse(out, nullptr, false);
    return j;
}

BusctlResult busctl(const std::vector<std::string>& args, const std::function<void()>& pump,
                    std::chrono::milliseconds timeout) {
    static int serial = 0;
    ++serial;
    auto out_path = scratch_dir() / ("out-" + std::to_string(serial));
    auto err_path = scratch_dir() / ("err-" + std::to_string(serial));

    std::vector<std::string> argv_s = {"busctl", "--user", "--json=short"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "busctl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    BusctlResult res;
    if (rc != 0) {
        res.err = std::string("posix_spawnp busctl: ") + std::strerror(rc);
        return res;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        pump();
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            res.err = "busctl timed out";
            return res;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    res.out = read_file(out_path);
    res.err = read_file(err_path);
    return res;
}

bool pump_until(const std::function<bool()>& done, const std::function<void()>& pump,
                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

Layout get_layout(const std::string& bus_name, const std::function<void()>& pump) {
    Layout layout;
    auto r = busctl({"call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", "0", "--", "-1", "0"},
                    pump);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto j = r.json();
    if (!j.is_object() || !j.contains("data")) {
        ADD_FAILURE() << "GetLayout answer: " << r.out;
        return layout;
    }
    const auto& data = j["data"];
    layout.revision = data[0].get<unsigned>();
    const auto& root = data[1];
    EXPECT_EQ(root[0].get<int>(), 0);
    if (root[1].contains("children-display"))
        layout.root_children_display = root[1]["children-display"]["data"].get<std::string>();
    for (const auto& child : root[2]) {
        const auto& node = child["data"];
        LayoutEntry e;
        e.id = node[0].get<int>();
        const auto& props = node[1];
        if (props.contains("type")) e.type = props["type"]["data"].get<std::string>();
        if (props.contains("label")) e.label = props["label"]["data"].get<std::string>();
        if (props.contains("enabled")) e.enabled = props["enabled"]["data"].get<bool>();
        layout.entries.push_back(e);
    }
    return layout;
}

BusctlResult click_menu(const std::string& bus_name, int id, const std::function<void()>& pump) {
    return busctl({"call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", std::to_string(id),
                   "clicked", "s", "", "0"},
                  pump);
}

bool name_has_owner(const std::string& bus_name) {
    auto r = busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     "s", bus_name},
                    [] {});
    auto j = r.json();
    return j.is_object() && j["data"][0].get<bool>();
}

}  // namespace qiv::test

// The tray tests run on a private session bus: the program starts itself again
// under dbus-run-session, which starts the bus daemon and stops it when the
// tests end.
int main(int argc, char** argv) {
    if (!std::getenv("QIV_TRAY_TEST_BUS")) {
        setenv("QIV_TRAY_TEST_BUS", "1", 1);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"), self.data()};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("dbus-run-session", args.data());
        std::cerr << "cannot start dbus-run-session: " << std::strerror(errno) << "\n";
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
