#pragma once
// Helpers for the tray tests: the private session bus the test program runs on,
// and busctl calls made while the caller keeps servicing its own side of the bus.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace qiv::test {

struct BusctlResult : ProcessResult {
    nlohmann::json json() const;  // the --json=short answer
};

// Runs `busctl --user --json=short <args…>` and calls `pump` every few
// milliseconds until it ends (a call to our own object is answered only while
// we pump). Killed after `timeout`.
BusctlResult busctl(const std::vector<std::string>& args, const std::function<void()>& pump,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Keeps calling `pump` until `done` holds or the time is up; true when it held.
bool pump_until(const std::function<bool()>& done, const std::function<void()>& pump,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct LayoutEntry {
    int id = 0;
    std::string type;   // "separator" or empty
    std::string label;
    bool enabled = true;
};

struct Layout {
    unsigned revision = 0;
    std::string root_children_display;
    std::vector<LayoutEntry> entries;
};

// GetLayout(0, -1, []) of the menu that `bus_name` serves at /MenuBar.
Layout get_layout(const std::string& bus_name, const std::function<void()>& pump);

// Sends a dbusmenu "clicked" event for `id` to `bus_name`.
BusctlResult click_menu(const std::string& bus_name, int id, const std::function<void()>& pump);

// Whether a name has an owner on the session bus.
bool name_has_owner(const std::string& bus_name);

}  // namespace qiv::test
