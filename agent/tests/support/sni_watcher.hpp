#pragma once
// A minimal org.kde.StatusNotifierWatcher for tests, on its own connection to
// the session bus and served by its own thread. It records the items that
// register and the menu signals that items send.
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiv::test {

struct MenuSignal {
    std::string member;  // "ItemsPropertiesUpdated" or "LayoutUpdated"
    std::string sender;
    // ItemsPropertiesUpdated: (id, property, value as text) for each changed property.
    struct Change {
        int id;
        std::string property;
        std::string value;
    };
    std::vector<Change> changes;
    unsigned revision = 0;  // LayoutUpdated
    std::chrono::steady_clock::time_point at;  // when the watcher received it
};

class SniWatcher {
public:
    // with_host: whether it reports a registered host (a panel that shows items).
    explicit SniWatcher(bool with_host);
    ~SniWatcher();
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    // Empty when the watcher runs; the reason otherwise.
    const std::string& error() const { return error_; }

    // Bus names of the registered items, in registration order.
    std::vector<std::string> items();
    std::vector<MenuSignal> menu_signals();
    void clear_menu_signals();

private:
    static int on_register_item(sd_bus_message* m, void* userdata, sd_bus_error* err);
    static int on_register_host(sd_bus_message* m, void* userdata, sd_bus_error* err);
    static int get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                            void* userdata, sd_bus_error*);
    static int on_menu_signal(sd_bus_message* m, void* userdata, sd_bus_error* err);
    void run();
    static const sd_bus_vtable VTABLE[];

    bool with_host_;
    std::string error_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> items_;
    std::vector<MenuSignal> signals_;
    std::thread thread_;
};

}  // namespace qiv::test
