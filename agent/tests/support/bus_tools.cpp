/*
 * Inspects and clicks a tray menu from outside by running busctl as a child process and reading
 * its JSON answer. The caller's pump runs between checks of the child, so one thread can both ask
 * and answer. get_layout() turns the nested answer into a flat list of the root's direct children.
 */
#include "support/bus_tools.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace qiv::test {

nlohmann::json BusctlResult::json() const {
    // The false turns exceptions off: output that is not JSON gives a discarded value, for which
    // is_object() is false.
    auto j = nlohmann::json::parse(out, nullptr, false);
    return j;
}

BusctlResult busctl(const std::vector<std::string>& args, const std::function<void()>& pump,
                    std::chrono::milliseconds timeout) {
    SpawnOptions o;
    o.argv = {"busctl", "--user", "--json=short"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    BusctlResult res;
    static_cast<ProcessResult&>(res) = run_to_end(std::move(o), timeout, pump);
    if (res.timed_out) res.err = "busctl timed out";
    return res;
}

bool pump_until(const std::function<bool()>& done, const std::function<void()>& pump,
                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The time is checked first, so a zero timeout returns false without calling pump or done.
    while (std::chrono::steady_clock::now() < deadline) {
        pump();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

Layout get_layout(const std::string& bus_name, const std::function<void()>& pump) {
    Layout layout;
    // The arguments after iias are the parent 0, the depth -1 for no limit, and 0 as the length of
    // the property name array. The -- keeps busctl from taking -1 for an option.
    auto r = busctl({"call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", "0", "--", "-1", "0"},
                    pump);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto j = r.json();
    if (!j.is_object() || !j.contains("data")) {
        ADD_FAILURE() << "GetLayout answer: " << r.out;
        return layout;
    }
    // data is [revision, [id, properties, children]]; each property value and each child is a
    // variant, wrapped in an object whose own data member holds the value.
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
    // isvu stands for the entry's id, the event name, a variant given as its type and value, and a
    // timestamp of 0.
    return busctl({"call", bus_name, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", std::to_string(id),
                   "clicked", "s", "", "0"},
                  pump);
}

bool name_has_owner(const std::string& bus_name) {
    auto r = busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                     "s", bus_name},
                    [] {});
    // The bus daemon itself answers this call, so the pump above can be empty.
    auto j = r.json();
    return j.is_object() && j["data"][0].get<bool>();
}

}  // namespace qiv::test
