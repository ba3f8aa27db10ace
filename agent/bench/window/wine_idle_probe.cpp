// The Windows agent under Wine, hidden to the tray and idle while connected to
// a hub: its CPU time and resident memory over a stretch, with the CPU of the
// Wine session's own processes over the same stretch for context. Driven by
// run_wine_idle_bench.sh; on its own:
//
//   QIV_WINDOWS_BIN=<folder of qiv-print-agent.exe> wine_idle_probe [SECONDS]
//
// SECONDS defaults to 60. Lines of the form "key value" go to standard output.
// Exit 1 when the hub connection did not last the stretch or the window did
// not stay hidden, 2 when nothing could be measured.
#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "main/config_file.hpp"
#include "service/shared_state.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/test_hub.hpp"
#include "support/wine.hpp"
#include "support/x11_window.hpp"

namespace {

using namespace qiv;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const AGENT_EXE = "qiv-print-agent.exe";
const char* const AGENT_TITLE = "QIV Print Agent";
// The window in which Wine's explorer shows notification-area icons when the
// display has no tray of its own; it is mapped once an icon exists.
const char* const WINE_TRAY_TITLE = "Wine System Tray";

int fail(const std::string& why, int code = 2) {
    std::fprintf(stderr, "wine_idle_probe: %s\n", why.c_str());
    return code;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A /proc file whose fields are separated by NULs, as one string per field.
std::vector<std::string> proc_fields(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::vector<std::string> out;
    for (std::string f; std::getline(in, f, '\0');) out.push_back(f);
    return out;
}

std::string command_line(pid_t pid) {
    std::string line;
    for (const auto& a : proc_fields(pid, "cmdline")) line += (line.empty() ? "" : " ") + a;
    // Wine rewrites its loader's arguments in place and pads them with spaces.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

// Whether the process has the program's image mapped. The PID we started is
// Wine's loader, which execs itself before it loads the program; its command
// line names the .exe before and after, so it proves nothing.
bool runs_image(pid_t pid, const std::string& image) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.size() >= image.size() && line.compare(line.size() - image.size(), image.size(), image) == 0) return true;
    return false;
}

enum class Role { Agent, Server, Explorer, Other };

// Every process of the Wine session: those that run with its prefix.
std::map<pid_t, Role> session_processes(const std::string& prefix, pid_t agent) {
    std::map<pid_t, Role> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    const std::string mark = "WINEPREFIX=" + prefix;
    while (const dirent* e = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(e->d_name));
        const auto env = proc_fields(pid, "environ");
        if (std::find(env.begin(), env.end(), mark) == env.end()) continue;
        const std::string cmd = lower(command_line(pid));
        Role r = Role::Other;
        if (pid == agent) r = Role::Agent;
        else if (cmd.find("wineserver") != std::string::npos) r = Role::Server;
        else if (cmd.find("explorer.exe") != std::string::npos) r = Role::Explorer;
        out.emplace(pid, r);
    }
    closedir(proc);
    return out;
}

double cpu_of(pid_t pid) {
    const auto u = test::proc_usage(pid);
    return u ? u->cpu_seconds : 0;
}

struct Window {
    const std::string& display;
    std::optional<test::X11WindowInfo> agent() const { return test::find_x11_window(display, AGENT_TITLE); }
    bool agent_mapped() const {
        const auto w = agent();
        return w && w->mapped;
    }
    bool tray_shown() const {
        const auto w = test::find_x11_window(display, WINE_TRAY_TITLE);
        return w && w->mapped;
    }
};

// A live hub is never silent for long: without a frame in 60 s the agent
// drops the connection. Pings every 20 s, as a hub's WebSocket layer sends.
class Keepalive {
public:
    explicit Keepalive(std::shared_ptr<test::HubConnection> conn)
        : thread_([conn](std::stop_token stop) {
              for (auto next = Clock::now() + 20s; !stop.stop_requested(); std::this_thread::sleep_for(100ms)) {
                  if (Clock::now() < next) continue;
                  conn->send_ping("keepalive");
                  next += 20s;
              }
          }) {}

private:
    std::jthread thread_;
};

// Closes the window as its close button does and waits until it is hidden.
// Without the icon a close would end the program, so the icon comes first;
// the request is repeated in case the first came before the program read it.
bool hide_to_tray(const Window& win, test::Child& agent, std::string* why) {
    if (!test::eventually([&] { return win.tray_shown(); }, 60s)) {
        *why = "no icon in Wine's notification area";
        return false;
    }
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        const auto w = win.agent();
        if (w && !w->mapped) return true;
        if (!agent.running()) {
            *why = "the agent ended on the close request";
            return false;
        }
        if (w) test::send_wm_delete(win.display, w->id);
        test::eventually([&] { return !win.agent_mapped(); }, 5s);
    }
    *why = "the window did not hide";
    return false;
}

int probe(int seconds) {
    if (test::windows_bin().empty()) return fail("QIV_WINDOWS_BIN is not set");
    std::string why;
    auto desktop = test::WineDesktop::start(&why);
    if (!desktop) return fail(why);
    const std::string prefix = *desktop->env().at("WINEPREFIX");

    test::TestHub hub;
    // The engine plays no part while idle.
    test::WineApp app(AGENT_EXE, test::Engine::None, "QIV Print");
    Config cfg = default_config();
    cfg.slug = "toko-wine";
    cfg.hub_url = hub.url();
    cfg.token = "rahasia";
    std::ofstream(app.dir() / CONFIG_FILE_NAME, std::ios::binary) << config_text(cfg);
    const auto err_file = app.dir() / "stderr.txt";
    auto agent = app.start({}, desktop->env(), err_file);
    if (!agent) return fail("cannot start the agent under Wine");
    auto error = [&](const std::string& what, int code = 2) { return fail(what + "\n" + test::read_file(err_file), code); };

    auto conn = hub.wait_connection(0, 60s);
    if (!conn || !conn->wait_text(test::has_type("hello"), 30s)) return error("no hello from the agent");
    const Keepalive keepalive(conn);
    const Window win{desktop->display()};
    if (!test::eventually([&] { return win.agent_mapped(); }, 60s)) return error("the window did not open");
    if (!hide_to_tray(win, *agent, &why)) return error(why);
    std::this_thread::sleep_for(2s);

    const std::string agent_cmd = command_line(agent->pid());
    const std::string image = app.exe().string();
    if (!runs_image(agent->pid(), image)) return error("PID " + std::to_string(agent->pid()) + " does not run " + image);
    std::map<pid_t, double> before;
    for (const auto& [pid, role] : session_processes(prefix, agent->pid())) before[pid] = cpu_of(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Wine starts its services when they are first needed: a process new at
    // the end spent all its CPU within the stretch.
    const auto procs = session_processes(prefix, agent->pid());
    std::map<Role, double> cpu;
    int agents = 0;
    for (const auto& [pid, role] : procs) {
        cpu[role] += cpu_of(pid) - (before.count(pid) ? before[pid] : 0);
        if (runs_image(pid, image)) ++agents;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto usage = test::proc_usage(agent->pid());
    if (!usage) return error("the agent ended while idle");
    auto percent = [&](Role r) { return 100.0 * cpu[r] / wall; };
    std::printf("seconds %.1f\ncpu_seconds %.3f\ncpu_percent %.2f\nrss_kib %ld\nwineserver_cpu_percent %.2f\n"
                "explorer_cpu_percent %.2f\nother_wine_cpu_percent %.2f\nwine_processes %zu\nagent_pid %d\n"
                "agent_command %s\n",
                wall, cpu[Role::Agent], percent(Role::Agent), usage->rss_kib, percent(Role::Server),
                percent(Role::Explorer), percent(Role::Other), procs.size(), static_cast<int>(agent->pid()),
                agent_cmd.c_str());

    if (agents != 1) return error(std::to_string(agents) + " processes run the agent", 1);
    if (win.agent_mapped()) return error("the window was shown again while idle", 1);
    if (conn->ended() || hub.connections().size() != 1) return error("the hub connection did not last", 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 0) {
        std::fputs("usage: wine_idle_probe [SECONDS]\n", stderr);
        return 2;
    }
    return probe(seconds);
}
