#include "support/sni_watcher.hpp"

#include <cstring>

namespace qiv::test {

SniWatcher::SniWatcher(bool with_host) : with_host_(with_host) {
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        error_ = std::string("sd_bus_open_user: ") + std::strerror(-r);
        bus_ = nullptr;
        return;
    }
    r = sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                 VTABLE, this);
    if (r >= 0)
        r = sd_bus_add_match(bus_, nullptr, "type='signal',interface='com.canonical.dbusmenu'", on_menu_signal, this);
    if (r >= 0) r = sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0);
    if (r < 0) {
        error_ = std::string("watcher setup: ") + std::strerror(-r);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

SniWatcher::~SniWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
}

void SniWatcher::run() {
    while (!stop_) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        sd_bus_wait(bus_, 20'000);
    }
}

std::vector<std::string> SniWatcher::items() {
    std::lock_guard lock(mu_);
    return items_;
}

std::vector<MenuSignal> SniWatcher::menu_signals() {
    std::lock_guard lock(mu_);
    return signals_;
}

void SniWatcher::clear_menu_signals() {
    std::lock_guard lock(mu_);
    signals_.clear();
}

int SniWatcher::on_register_item(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniWatcher*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    // An item may give its object path instead of a name; then its sender is the name.
    std::string name = service[0] == '/' ? sd_bus_message_get_sender(m) : service;
    {
        std::lock_guard lock(self->mu_);
        self->items_.push_back(name);
    }
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", "s", name.c_str());
    return sd_bus_reply_method_return(m, "");
}

int SniWatcher::on_register_host(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

int SniWatcher::get_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                             void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniWatcher*>(userdata);
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return sd_bus_message_append(reply, "b", self->with_host_ ? 1 : 0);
    if (p == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
    std::vector<std::string> items = self->items();
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& i : items)
        if (r >= 0) r = sd_bus_message_append(reply, "s", i.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

// Reads one variant as text: strings as they are, booleans as "true"/"false".
static std::string variant_text(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return "?";
    std::string out = "?";
    if (sd_bus_message_enter_container(m, 'v', contents) < 0) return out;
    if (contents[0] == 's') {
        const char* s = nullptr;
        if (sd_bus_message_read(m, "s", &s) >= 0) out = s;
    } else if (contents[0] == 'b') {
        int b = 0;
        if (sd_bus_message_read(m, "b", &b) >= 0) out = b ? "true" : "false";
    } else {
        sd_bus_message_skip(m, contents);
    }
    sd_bus_message_exit_container(m);
    return out;
}

int SniWatcher::on_menu_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniWatcher*>(userdata);
    MenuSignal sig;
    sig.at = std::chrono::steady_clock::now();
    sig.member = sd_bus_message_get_member(m);
    sig.sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    if (sig.member == "LayoutUpdated") {
        int parent = 0;
        sd_bus_message_read(m, "ui", &sig.revision, &parent);
    } else if (sig.member == "ItemsPropertiesUpdated") {
        if (sd_bus_message_enter_container(m, 'a', "(ia{sv})") >= 0) {
            while (sd_bus_message_enter_container(m, 'r', "ia{sv}") > 0) {
                int id = 0;
                sd_bus_message_read(m, "i", &id);
                if (sd_bus_message_enter_container(m, 'a', "{sv}") >= 0) {
                    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                        const char* key = nullptr;
                        sd_bus_message_read(m, "s", &key);
                        std::string k = key ? key : "";
                        sig.changes.push_back({id, k, variant_text(m)});
                        sd_bus_message_exit_container(m);
                    }
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
        }
    } else {
        return 0;
    }
    std::lock_guard lock(self->mu_);
    self->signals_.push_back(std::move(sig));
    return 0;
}

const sd_bus_vtable SniWatcher::VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register_item, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", on_register_host, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_property, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_property, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END,
};

}  // namespace qiv::test
