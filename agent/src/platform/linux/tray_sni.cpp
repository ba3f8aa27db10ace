// The tray icon as a StatusNotifierItem with a com.canonical.dbusmenu menu on
// the session bus. The item registers with org.kde.StatusNotifierWatcher; the
// panel (the watcher's host) reads the icon, tooltip and menu from us and calls
// back on clicks. The process keeps one bus connection for every attempt and
// every icon, and makes only asynchronous calls on it: a watcher that hangs
// costs a frame nothing. Incoming messages are handled only when the caller
// tries to create an icon or reads its queues, so everything stays on the
// caller's thread.
#include "platform/tray.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace qiv::platform {

namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_IFACE = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_IFACE = "org.kde.StatusNotifierItem";
constexpr const char* MENU_PATH = "/MenuBar";
constexpr const char* MENU_IFACE = "com.canonical.dbusmenu";
// A call the watcher leaves unanswered this long fails, and the next attempt asks again.
constexpr std::uint64_t CALL_TIMEOUT_USEC = 2'000'000;
// How long one creation attempt waits for the answer to the question it has
// just sent: a healthy bus answers well within it, so the icon comes in the
// first frame; a slow one is answered in a later frame.
constexpr std::chrono::microseconds ANSWER_WAIT{5'000};
constexpr const char* NO_HOST = "tidak ada host StatusNotifier terdaftar pada org.kde.StatusNotifierWatcher";

// Menu items and separators draw from this one counter, since dbusmenu addresses both kinds of row
// by id alone.
std::atomic<TrayItemId> next_item_id{1};
// Makes each icon's bus name different within the process; the pid in the name separates it from
// other processes.
std::atomic<unsigned> next_item_serial{1};

// Every failed creation attempt uses up a few identities, frame after frame, for
// as long as there is no tray; after the last positive value they start over at 1.
TrayItemId new_item_id() {
    // A failed compare-exchange reloads id, so next is worked out again from the value another
    // caller left. With the counter at 7, this returns 7 and leaves 8; at the maximum it returns
    // the maximum and leaves 1. It never leaves 0, because id 0 is the menu's root node. Relaxed
    // order is enough, as only the counter itself has to be consistent.
    TrayItemId id = next_item_id.load(std::memory_order_relaxed);
    TrayItemId next;
    do {
        next = id == std::numeric_limits<TrayItemId>::max() ? 1 : id + 1;
    } while (!next_item_id.compare_exchange_weak(id, next, std::memory_order_relaxed));
    return id;
}

// One row of the menu. A separator has an id like any other row, but its text and enabled fields
// are not sent to the panel.
struct Entry {
    TrayItemId id = 0;
    bool separator = false;
    std::string text;
    bool enabled = true;
};

// Only collects rows; nothing reaches the bus from here. create_tray_icon moves the entries into
// the icon, which answers the panel's menu calls from them.
class SniMenu final : public TrayMenu {
public:
    Status append_item(const TrayMenuItem& item) override {
        // Id 0 stands for the root in known(), append_properties() and append_node(), so a row may
        // not claim it.
        if (item.id <= 0) return Err{"identitas item menu tidak sah"};
        // Clicks and property requests carry just the id, so two rows sharing one could not be
        // told apart.
        if (contains(item.id)) return Err{"item menu " + std::to_string(item.id) + " sudah ada di menu"};
        entries.push_back({item.id, false, item.text, item.enabled});
        return {};
    }
    Status append_separator() override {
        entries.push_back({new_item_id(), true, {}, true});
        return {};
    }
    bool contains(TrayItemId id) const {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    }

    std::vector<Entry> entries;
};

// The picture in the form the icon needs, converted once by create_tray_picture. The sizes are
// signed because the pixmap struct on the bus takes them as "i".
class SniPicture final : public TrayPicture {
public:
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;  // ARGB32 in network byte order, as the pixmap property wants it
};

// An error's message is optional and may be null, which must not be added to a std::string.
std::string bus_error_text(const sd_bus_error& e) { return std::string(e.name) + ": " + (e.message ? e.message : ""); }

// dbusmenu reads "_x" as a mnemonic; a literal underscore is doubled.
std::string menu_label(const std::string& text) {
    // For example "a_b" becomes "a__b", which the panel shows as "a_b" with no letter marked as a
    // shortcut.
    std::string out;
    for (char c : text) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// An empty list of names asks for all properties, as dbusmenu defines it for GetLayout and
// GetGroupProperties.
bool wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// Each read gives a positive result for one element, 0 at the end of the array and a negative
// errno on failure. The strings are copied because the pointers belong to the message. The array
// has to be read to its end before the container can be left and the next argument read.
int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0) return r;
    const char* s = nullptr;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0) out.emplace_back(s);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Same pattern as read_strings: 0 ends the loop, a negative value is passed on to the caller.
int read_ids(sd_bus_message* m, std::vector<std::int32_t>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0) return r;
    std::int32_t id = 0;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) out.push_back(id);
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

class SniIcon;

// The process's one connection to the session bus, with what it has learnt of
// the watcher: whether a host shows items, and which connection owns the
// watcher's name. Opened by the first attempt, opened again after it broke.
class SniBus {
public:
    // Created on first use and closed at process exit by the destructor. The bus itself is not
    // opened here but in open().
    static SniBus& instance() {
        static SniBus bus;
        return bus;
    }
    ~SniBus() { close(); }

    // A usable connection, or why there is none. Never waits.
    Status open();
    // Handles what has arrived and sends what is queued, without waiting.
    void pump();
    // An icon may be created now, or why not. Waits at most ANSWER_WAIT, and
    // only right after asking the watcher.
    Status host_ready();

    // Null until open() has succeeded once. After the connection broke it still returns the old
    // one, until the next open() replaces it.
    sd_bus* bus() const { return bus_; }
    const std::string& watcher_owner() const { return watcher_owner_; }
    // The list does not own the icons. Each icon adds itself in its constructor and removes itself
    // in its destructor, so the pointers stay valid while the host and watcher callbacks walk the
    // list.
    void add(SniIcon* icon) { icons_.push_back(icon); }
    void remove(SniIcon* icon) { icons_.erase(std::remove(icons_.begin(), icons_.end(), icon), icons_.end()); }

private:
    // Only Present lets an icon be created. Unknown is the state of a new connection, before any
    // answer.
    enum class Host { Unknown, Present, Absent };

    SniBus() = default;
    void close();
    void ask();
    void host_gone(const std::string& why);
    void broke(int r);
    static int on_host_answer(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int on_host_signal(sd_bus_message* m, void* userdata, sd_bus_error*);

    sd_bus* bus_ = nullptr;
    // Set when the connection fails. bus_ is kept until the next open(), so this flag is what
    // stops pump() from using it meanwhile.
    bool broken_ = false;
    // Doubles as the sign that an answer is outstanding: ask() sets it, on_host_answer() clears
    // it, and host_ready() waits on it.
    sd_bus_slot* question_ = nullptr;  // the pending question, if any
    Host host_ = Host::Unknown;
    std::string reason_;               // why no icon can be made, while there is no host
    // Copied by each new icon, so that a later owner change can be matched to the icons registered
    // with that very watcher.
    std::string watcher_owner_;        // unique name of the watcher that answered last
    std::vector<SniIcon*> icons_;
};

// One icon on the panel. The sd-bus callbacks receive this object's address as userdata, so it
// must stay at one place in memory from start() until its slots are released. Panel calls fill the
// two event queues during a pump, and the caller drains them through next_activation() and
// next_mouse_event().
class SniIcon final : public TrayIcon {
public:
    // The icon takes its own reference to the connection, because SniBus may replace a broken one
    // while this icon still holds slots on the old one. The watcher's name is copied as it is now,
    // so construct an icon only after host_ready() has succeeded; before that the name may be
    // empty.
    SniIcon(std::vector<Entry> entries, std::string tooltip, SniPicture picture)
        : bus_(sd_bus_ref(SniBus::instance().bus())),
          watcher_(SniBus::instance().watcher_owner()),
          entries_(std::move(entries)),
          tooltip_(std::move(tooltip)),
          picture_(std::move(picture)) {
        SniBus::instance().add(this);
    }

    ~SniIcon() override {
        // The order matters. The icon leaves the list and drops its slots before the pump below,
        // so no callback can reach an object that is being destroyed. Dropping register_slot_ also
        // cancels a registration answer that is still outstanding.
        SniBus::instance().remove(this);
        sd_bus_slot_unref(register_slot_);
        sd_bus_slot_unref(menu_slot_);
        sd_bus_slot_unref(item_slot_);
        // Giving up the name takes the item off the watcher's list.
        if (!name_.empty()) sd_bus_release_name_async(bus_, nullptr, name_.c_str(), nullptr, nullptr);
        // The pump sends the queued release. It works on the shared connection, so it is skipped
        // when that is no longer the one this icon was made on.
        if (bus_ == SniBus::instance().bus()) SniBus::instance().pump();
        // Comes last, since the release call and the slots needed the connection.
        sd_bus_unref(bus_);
    }

    SniIcon(const SniIcon&) = delete;
    SniIcon& operator=(const SniIcon&) = delete;

    // Puts the objects on the bus, takes a name and registers with the watcher
    // that said it has a host. Only the local steps can fail here; a refusal
    // by the watcher comes later, through lost().
    Status start() {
        // Publishing the object is a local step that sends nothing to the watcher. Path and
        // interface are fixed, and sd-bus refuses the same interface twice on one path, so an
        // earlier icon on this connection must be destroyed before a new one starts.
        int r = sd_bus_add_object_vtable(bus_, &item_slot_, ITEM_PATH, ITEM_IFACE, ITEM_VTABLE, this);
        if (r < 0) return Err{std::string("objek StatusNotifierItem gagal: ") + std::strerror(-r)};
        r = sd_bus_add_object_vtable(bus_, &menu_slot_, MENU_PATH, MENU_IFACE, MENU_VTABLE, this);
        if (r < 0) return Err{std::string("objek dbusmenu gagal: ") + std::strerror(-r)};

        // A fresh name for every icon: the name of an earlier one may still be
        // on its way out.
        std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                           std::to_string(next_item_serial.fetch_add(1, std::memory_order_relaxed));
        // Queued before the registration below. The bus handles one connection's messages in
        // order, so the name is requested by the time the watcher hears of it.
        r = sd_bus_request_name_async(bus_, nullptr, name.c_str(), 0, nullptr, nullptr);
        if (r < 0) return Err{"nama bus " + name + " tidak bisa diambil: " + std::strerror(-r)};
        // Stored only once the request is queued, so the destructor releases a name only if one
        // was asked for.
        name_ = std::move(name);
        // Runs under the timeout set in open(). The slot is kept so that the destructor can cancel
        // the callback, which would otherwise run with a dangling pointer.
        r = sd_bus_call_method_async(bus_, &register_slot_, WATCHER_NAME, WATCHER_PATH, WATCHER_IFACE,
                                     "RegisterStatusNotifierItem", on_registered, this, "s", name_.c_str());
        if (r < 0) return Err{std::string("RegisterStatusNotifierItem gagal: ") + std::strerror(-r)};
        // Sends what was queued above without waiting for the watcher; the answer is picked up by
        // some later pump.
        SniBus::instance().pump();
        return {};
    }

    // The watcher this icon registered with.
    const std::string& watcher() const { return watcher_; }

    void mark_lost(const std::string& why) {
        // The first reason is kept. One failure can be reported twice, for instance when the
        // watcher leaves and the connection then breaks. Nothing clears it: a lost icon stays lost
        // and the caller has to create a new one.
        if (!lost_) lost_ = why;
    }

    std::optional<std::string> lost() override {
        // The callbacks that call mark_lost() run inside this pump, so without it a loss would go
        // unseen until something else pumps.
        SniBus::instance().pump();
        return lost_;
    }

    void set_item_text(TrayItemId id, std::string_view text) override {
        Entry* e = find(id);
        // Unknown ids and separators are ignored, and an unchanged text sends no signals, so this
        // can be called every frame at little cost.
        if (!e || e->separator || e->text == text) return;
        e->text = std::string(text);
        announce_change(*e, "label");
    }

    void set_item_enabled(TrayItemId id, bool enabled) override {
        Entry* e = find(id);
        if (!e || e->separator || e->enabled == enabled) return;
        // Stored before it is announced, because announce_change() reads the new value from the
        // entry. menu_event() also uses it at once, even if the panel still draws the old state.
        e->enabled = enabled;
        announce_change(*e, "enabled");
    }

    std::optional<TrayItemId> next_activation() override {
        // The bus is read only when the queue is empty. A caller that loops until it gets nullopt
        // therefore gets the waiting choices in click order, and then any that arrived meanwhile.
        if (activations_.empty()) SniBus::instance().pump();
        if (activations_.empty()) return std::nullopt;
        TrayItemId id = activations_.front();
        activations_.pop_front();
        return id;
    }

    std::optional<TrayMouseEvent> next_mouse_event() override {
        // Works like next_activation(), on the clicks made on the icon itself rather than in its
        // menu.
        if (mouse_.empty()) SniBus::instance().pump();
        if (mouse_.empty()) return std::nullopt;
        TrayMouseEvent ev = mouse_.front();
        mouse_.pop_front();
        return ev;
    }

private:
    // The pointer stays valid because entries_ neither grows nor shrinks after construction.
    Entry* find(TrayItemId id) {
        for (auto& e : entries_)
            if (e.id == id) return &e;
        return nullptr;
    }

    void announce_change(const Entry& e, const char* prop) {
        // The caller has already stored the new value; only the announcement is skipped once
        // nobody shows the icon.
        if (lost_) return;
        // on_get_layout() returns the same number, which lets the panel tell whether a layout it
        // holds is older than the announced one.
        ++revision_;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(bus_, &m, MENU_PATH, MENU_IFACE, "ItemsPropertiesUpdated") >= 0) {
            // Builds an array holding one (id, properties) struct, then an empty array of removed
            // properties. Item 5 with the new text "Stop" gives [(5, {"label": "Stop"})] and [].
            // Each step runs only if the one before succeeded, so a half-built message is never
            // sent, and the unref frees it either way.
            int r = sd_bus_message_open_container(m, 'a', "(ia{sv})");
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "ia{sv}");
            if (r >= 0) r = sd_bus_message_append(m, "i", e.id);
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = append_item_property(m, e, prop);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_append(m, "a(ias)", 0);
            if (r >= 0) sd_bus_send(bus_, m, nullptr);
            sd_bus_message_unref(m);
        }
        // Parent 0 names the root, so the whole menu counts as changed. This goes out even if the
        // finer signal above could not be built.
        sd_bus_emit_signal(bus_, MENU_PATH, MENU_IFACE, "LayoutUpdated", "ui", revision_, 0);
        SniBus::instance().pump();
    }

    // ---- StatusNotifierItem ----

    static int get_item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                 void* userdata, sd_bus_error*) {
        // One getter serves the whole item interface and picks the value by name. What it appends
        // must have the type declared in ITEM_VTABLE. Names not handled here end at the empty
        // string below, so a new property of any other type needs a branch of its own.
        auto* self = static_cast<SniIcon*>(userdata);
        std::string_view p = property;
        if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
        if (p == "Id") return sd_bus_message_append(reply, "s", "qiv-print-agent");
        if (p == "Title") return sd_bus_message_append(reply, "s", self->tooltip_.c_str());
        if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
        if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
        if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
        if (p == "Menu") return sd_bus_message_append(reply, "o", MENU_PATH);
        if (p == "IconPixmap") return self->append_pixmaps(reply);
        // The 0 is the element count: an empty array of pixmaps.
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return sd_bus_message_append(reply, "a(iiay)", 0);
        if (p == "ToolTip") {
            // The four fields are icon name, pixmaps, title and text. The icon name is empty, the
            // 0 is the pixmap count, and the tooltip goes into the title.
            int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
            if (r >= 0) r = sd_bus_message_append(reply, "sa(iiay)ss", "", 0, self->tooltip_.c_str(), "");
            if (r >= 0) r = sd_bus_message_close_container(reply);
            return r;
        }
        // IconName, IconThemePath, OverlayIconName, AttentionIconName, AttentionMovieName.
        return sd_bus_message_append(reply, "s", "");
    }

    int append_pixmaps(sd_bus_message* reply) const {
        // The array always holds exactly one pixmap, at the size the caller supplied.
        int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(reply, "ii", picture_.width, picture_.height);
        // The length is in bytes. A 16x16 picture has 16 * 16 * 4 = 1024 of them.
        if (r >= 0) r = sd_bus_message_append_array(reply, 'y', picture_.argb.data(), picture_.argb.size());
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }

    // Left click; the middle button and the context-menu request come as their clicks.
    static int on_click(sd_bus_message* m, void* userdata, TrayMouseButton button) {
        // The panel sends the click's screen position. It is read but not passed on. The event is
        // queued rather than handled here, because this runs in the middle of a pump.
        std::int32_t x = 0, y = 0;
        int r = sd_bus_message_read(m, "ii", &x, &y);
        if (r < 0) return r;
        static_cast<SniIcon*>(userdata)->mouse_.push_back({TrayMouseEvent::Kind::Click, button, false});
        return sd_bus_reply_method_return(m, "");
    }
    static int on_activate(sd_bus_message* m, void* u, sd_bus_error*) { return on_click(m, u, TrayMouseButton::Left); }
    static int on_secondary(sd_bus_message* m, void* u, sd_bus_error*) {
        return on_click(m, u, TrayMouseButton::Middle);
    }
    static int on_context_menu(sd_bus_message* m, void* u, sd_bus_error*) {
        return on_click(m, u, TrayMouseButton::Right);
    }
    // Wheel movement produces no event, but the call is still answered so that the panel gets no
    // error.
    static int on_scroll(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

    static int on_registered(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        // The answer is in, so there is nothing left to cancel. The unref returns null, which
        // clears the field for the destructor.
        self->register_slot_ = sd_bus_slot_unref(self->register_slot_);
        // A refusal and a timeout both arrive as an error message. Success needs no action, since
        // an icon counts as shown until it is marked lost.
        if (const sd_bus_error* e = sd_bus_message_get_error(m))
            self->mark_lost("RegisterStatusNotifierItem ditolak: " + bus_error_text(*e));
        return 0;
    }

    // ---- com.canonical.dbusmenu ----

    static int get_menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                 void*, sd_bus_error*) {
        // These values are the same for every icon, so the getter needs no userdata. Any name not
        // listed gets the empty string array.
        std::string_view p = property;
        if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
        if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
        if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
        return sd_bus_message_append(reply, "as", 0);  // IconThemePath
    }

    static int append_variant(sd_bus_message* m, const char* key, char type, const void* value) {
        // Writes one {key: variant} pair into an open a{sv}. The type character serves both as the
        // variant's signature and to tell sd-bus how to read value: for 's' value is the string
        // pointer itself, for 'b' it points to an int.
        int r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", key);
        if (r >= 0) {
            // The container call wants the signature as a terminated string, hence the trailing 0.
            char sig[2] = {type, 0};
            r = sd_bus_message_open_container(m, 'v', sig);
        }
        if (r >= 0) r = sd_bus_message_append_basic(m, type, value);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }

    static int append_item_property(sd_bus_message* m, const Entry& e, const char* prop) {
        std::string_view p = prop;
        // A result of 0 with nothing written means that the row lacks this property, which is no
        // error. Separators have only "type". Ordinary rows leave "type" out, and the panel then
        // takes dbusmenu's default of a standard item.
        if (e.separator) return p == "type" ? append_variant(m, "type", 's', "separator") : 0;
        if (p == "label") {
            // The local keeps the escaped text alive until sd-bus has copied it into the message.
            std::string label = menu_label(e.text);
            return append_variant(m, "label", 's', label.c_str());
        }
        if (p == "enabled") {
            // sd-bus reads a boolean from an int, so a pointer to the bool field would have the
            // wrong size.
            int b = e.enabled ? 1 : 0;
            return append_variant(m, "enabled", 'b', &b);
        }
        return 0;
    }

    // The properties of one node (0 is the root) inside an open a{sv}.
    int append_properties(sd_bus_message* m, std::int32_t id, const std::vector<std::string>& names) const {
        // "children-display" set to "submenu" tells the panel that the root has children. It is
        // the only property the root has.
        if (id == 0) return wanted(names, "children-display") ? append_variant(m, "children-display", 's', "submenu") : 0;
        for (const auto& e : entries_) {
            if (e.id != id) continue;
            // Every property a row can have must be in this list. append_item_property() leaves
            // out those that do not apply, and requested names outside the list are ignored.
            for (const char* prop : {"type", "label", "enabled"}) {
                if (!wanted(names, prop)) continue;
                if (int r = append_item_property(m, e, prop); r < 0) return r;
            }
        }
        return 0;
    }

    bool known(std::int32_t id) const {
        // The root exists even when the menu has no entries.
        return id == 0 || std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    }

    // One (ia{sv}av) node; the root carries every entry as a child while depth allows.
    int append_node(sd_bus_message* m, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const {
        // The containers must be closed in the reverse order of opening, and r carries the first
        // failure past all later steps.
        int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_append(m, "i", id);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = append_properties(m, id, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
        // Depth counts the levels still to include, and a negative value means no limit. Depth 0
        // gives the root without children. Depth 1 and -1 both give all entries, as the menu has a
        // single level. The recursion ends after one step because entries have ids other than 0.
        if (r >= 0 && id == 0 && depth != 0) {
            for (const auto& e : entries_) {
                // Children are declared as "av", so each child struct has to be wrapped in a
                // variant of its own.
                if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
                if (r >= 0) r = append_node(m, e.id, depth - 1, names);
                if (r >= 0) r = sd_bus_message_close_container(m);
            }
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
    }

    static int unknown_item(sd_bus_error* err, std::int32_t id) {
        // Fills in the error and returns a negative code. A handler that returns this makes sd-bus
        // send the error as its reply.
        return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", static_cast<int>(id));
    }

    static int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* err) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::int32_t parent = 0, depth = 0;
        std::vector<std::string> names;
        // The arguments have to be read in the order of the signature "iias". A parent of 0, a
        // depth of -1 and no names ask for the whole menu with all properties.
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        if (r >= 0) r = read_strings(m, names);
        if (r < 0) return r;
        if (!self->known(parent)) return unknown_item(err, parent);
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append(reply, "u", self->revision_);
        if (r >= 0) r = self->append_node(reply, parent, depth, names);
        // With a null bus, sd-bus sends on the connection the message belongs to. A negative r
        // returned from here becomes an error reply, so the caller is answered in either case.
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::vector<std::int32_t> ids;
        std::vector<std::string> names;
        int r = read_ids(m, ids);
        if (r >= 0) r = read_strings(m, names);
        if (r < 0) return r;
        // An empty list of ids asks for every node, so the root and all entries are filled in.
        if (ids.empty()) {
            ids.push_back(0);
            for (const auto& e : self->entries_) ids.push_back(e.id);
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (std::int32_t id : ids) {
            if (r < 0) break;
            // Unknown ids are left out of the reply rather than failing the whole request, unlike
            // the single-node calls, which return an error.
            if (!self->known(id)) continue;
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0) r = sd_bus_message_append(reply, "i", id);
            if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sv}");
            if (r >= 0) r = self->append_properties(reply, id, names);
            if (r >= 0) r = sd_bus_message_close_container(reply);
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* err) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        if (!self->known(id)) return unknown_item(err, id);
        // Read the property as a one-entry a{sv}, then hand back its variant.
        sd_bus_message* reply = nullptr;
        // The value goes straight into the reply as a variant, with no dictionary around it.
        r = sd_bus_message_new_method_return(m, &reply);
        std::string_view p = name;
        const Entry* e = nullptr;
        // For the root no entry matches and e stays null, so the branches below test it before
        // use.
        for (const auto& x : self->entries_)
            if (x.id == id) e = &x;
        if (r >= 0) {
            if (id == 0 && p == "children-display") {
                r = sd_bus_message_append(reply, "v", "s", "submenu");
            } else if (e && e->separator && p == "type") {
                r = sd_bus_message_append(reply, "v", "s", "separator");
            } else if (e && !e->separator && p == "label") {
                r = sd_bus_message_append(reply, "v", "s", menu_label(e->text).c_str());
            } else if (e && !e->separator && p == "enabled") {
                r = sd_bus_message_append(reply, "v", "b", e->enabled ? 1 : 0);
            } else {
                // The unfinished reply is dropped and the caller gets an error instead. That
                // covers a property the row cannot have, such as the label of a separator. name
                // still points into m, which outlives this call.
                sd_bus_message_unref(reply);
                return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "no property %s on item %d", name,
                                         static_cast<int>(id));
            }
        }
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    // One menu event; only "clicked" on an enabled item is a choice. False for an unknown id.
    bool menu_event(std::int32_t id, const char* event_id) {
        if (!known(id)) return false;
        // Other events, such as hovering or opening the menu, are accepted and ignored.
        if (std::strcmp(event_id, "clicked") != 0) return true;
        // The enabled state is tested as it is now, so a click from a panel that has not yet
        // redrawn a disabled row has no effect. The sender still gets a normal reply. The choice
        // waits in the queue for next_activation().
        for (const auto& e : entries_)
            if (e.id == id && !e.separator && e.enabled) activations_.push_back(id);
        return true;
    }

    static int on_event(sd_bus_message* m, void* userdata, sd_bus_error* err) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::int32_t id = 0;
        const char* event_id = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &event_id);
        // The event's data and timestamp are not used, but are skipped by their signature.
        if (r >= 0) r = sd_bus_message_skip(m, "vu");
        if (r < 0) return r;
        if (!self->menu_event(id, event_id)) return unknown_item(err, id);
        return sd_bus_reply_method_return(m, "");
    }

    static int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::vector<std::int32_t> unknown;
        // Handles several events in one call, in the order sent. Ids that match no row are
        // collected and returned, so one stale id does not spoil the others.
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        if (r < 0) return r;
        // Entering gives 0 once no struct is left, which ends the loop; a negative result is an
        // error and is checked after it.
        while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
            std::int32_t id = 0;
            const char* event_id = nullptr;
            r = sd_bus_message_read(m, "is", &id, &event_id);
            // Each struct must be read to its end, or leaving it would fail.
            if (r >= 0) r = sd_bus_message_skip(m, "vu");
            if (r >= 0) r = sd_bus_message_exit_container(m);
            if (r < 0) return r;
            if (!self->menu_event(id, event_id)) unknown.push_back(id);
        }
        if (r < 0) return r;
        r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        // The size is in bytes, not elements; three unknown ids make 12. An empty list is sent as
        // an empty array.
        if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static int on_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
        // False tells the panel that the layout it holds needs no refresh before showing. Changes
        // are announced by announce_change() as they happen.
        return sd_bus_reply_method_return(m, "b", 0);
    }

    static int on_about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<SniIcon*>(userdata);
        std::vector<std::int32_t> ids, unknown;
        int r = read_ids(m, ids);
        if (r < 0) return r;
        for (std::int32_t id : ids)
            if (!self->known(id)) unknown.push_back(id);
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        // Two arrays are returned: the menus that need a refresh, always empty here, and the ids
        // that are not in the menu.
        if (r >= 0) r = sd_bus_message_append(reply, "ai", 0);
        if (r >= 0) r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }

    static const sd_bus_vtable ITEM_VTABLE[];
    static const sd_bus_vtable MENU_VTABLE[];

    sd_bus* bus_ = nullptr;
    // The connection's unique name, not the well-known one, so that a restarted watcher is
    // recognised as a different one.
    std::string watcher_;
    sd_bus_slot* item_slot_ = nullptr;
    sd_bus_slot* menu_slot_ = nullptr;
    sd_bus_slot* register_slot_ = nullptr;
    // Empty while the icon is in use; otherwise the reason it is gone.
    std::optional<std::string> lost_;
    // Empty until start() has queued the name request, which tells the destructor whether there is
    // a name to give up.
    std::string name_;
    std::vector<Entry> entries_;
    std::string tooltip_;
    SniPicture picture_;
    // Counts up with every announced change to the menu.
    std::uint32_t revision_ = 1;
    std::deque<TrayItemId> activations_;
    std::deque<TrayMouseEvent> mouse_;
};

// The 0 offset passes the SniIcon pointer unchanged to the getter. The const flag promises that a
// value will not change while the object exists, so panels may cache it. Tooltip and picture are
// set only in the constructor, which keeps that promise; making them changeable means revisiting
// this flag.
#define QIV_CONST_PROP(name, sig) SD_BUS_PROPERTY(name, sig, get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST)

// Each property's signature must agree with what get_item_property() appends, and each method's
// input signature with what its handler reads. The unprivileged flag lets ordinary callers such as
// the panel use the methods. The signals are declared so that introspection lists them.
const sd_bus_vtable SniIcon::ITEM_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    QIV_CONST_PROP("Category", "s"),
    QIV_CONST_PROP("Id", "s"),
    QIV_CONST_PROP("Title", "s"),
    QIV_CONST_PROP("Status", "s"),
    QIV_CONST_PROP("WindowId", "i"),
    QIV_CONST_PROP("IconThemePath", "s"),
    QIV_CONST_PROP("IconName", "s"),
    QIV_CONST_PROP("IconPixmap", "a(iiay)"),
    QIV_CONST_PROP("OverlayIconName", "s"),
    QIV_CONST_PROP("OverlayIconPixmap", "a(iiay)"),
    QIV_CONST_PROP("AttentionIconName", "s"),
    QIV_CONST_PROP("AttentionIconPixmap", "a(iiay)"),
    QIV_CONST_PROP("AttentionMovieName", "s"),
    QIV_CONST_PROP("ToolTip", "(sa(iiay)ss)"),
    QIV_CONST_PROP("ItemIsMenu", "b"),
    QIV_CONST_PROP("Menu", "o"),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_context_menu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_secondary, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

#undef QIV_CONST_PROP

// The handlers build their replies by hand, so a changed signature here needs the same change in
// the handler. Of the signals, announce_change() sends ItemsPropertiesUpdated and LayoutUpdated.
const sd_bus_vtable SniIcon::MENU_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// ---- the connection and what it knows of the watcher ----

Status SniBus::open() {
    // A working connection is reused for every attempt. After a failure it is replaced here, at
    // the next attempt, and not at the moment it broke.
    if (bus_ && !broken_) return {};
    close();
    int r = sd_bus_open_user(&bus_);
    if (r < 0) {
        // Leaves no connection behind, so pump() does nothing and the next attempt tries to open
        // again.
        bus_ = nullptr;
        return Err{std::string("bus sesi tidak tersedia: ") + std::strerror(-r)};
    }
    // Applies to the calls made without a timeout of their own: the host question and the icon's
    // registration.
    sd_bus_set_method_call_timeout(bus_, CALL_TIMEOUT_USEC);
    // Installed before the first question, so no change of the watcher or its
    // hosts slips in between.
    sd_bus_add_match_async(bus_, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                           "arg0='org.kde.StatusNotifierWatcher'",
                           on_watcher_owner, nullptr, this);
    // No member is named in this rule, so all the watcher's signals arrive and on_host_signal()
    // picks out the two that matter.
    sd_bus_add_match_async(bus_, nullptr,
                           "type='signal',path='/StatusNotifierWatcher',interface='org.kde.StatusNotifierWatcher'",
                           on_host_signal, nullptr, this);
    return {};
}

void SniBus::close() {
    // The pending question goes first, so its callback cannot report into a state that is being
    // reset.
    question_ = sd_bus_slot_unref(question_);
    // Icons still made on it keep their own reference until they go.
    if (bus_) sd_bus_close_unref(bus_);
    // Everything learnt over the old connection is forgotten, since unique names such as the
    // watcher's mean nothing on a new one.
    bus_ = nullptr;
    broken_ = false;
    host_ = Host::Unknown;
    reason_.clear();
    watcher_owner_.clear();
}

void SniBus::pump() {
    // A broken connection is left alone; icons made on it have already been told by broke().
    if (!bus_ || broken_) return;
    int r;
    // Each call handles at most one piece of work and returns a positive number while there may be
    // more. All callbacks of SniBus and SniIcon run from here, so host state, loss reasons and
    // event queues may change across any pump. No callback may call pump() itself: sd-bus refuses
    // nested processing with an error, which would be taken for a broken connection.
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) broke(r);
}

void SniBus::broke(int r) {
    broken_ = true;
    // Every icon was registered over this connection, so all of them are lost with it.
    host_gone(std::string("koneksi bus sesi terputus: ") + std::strerror(-r));
}

void SniBus::host_gone(const std::string& why) {
    // Marks all icons, whichever watcher they registered with. A host that appears later does not
    // bring them back.
    host_ = Host::Absent;
    reason_ = why;
    for (SniIcon* icon : icons_) icon->mark_lost(why);
}

// One question at a time: a newer one replaces an unanswered one.
void SniBus::ask() {
    // Dropping the old slot cancels its callback, so a late answer to an earlier question cannot
    // overwrite a newer one.
    question_ = sd_bus_slot_unref(question_);
    int r = sd_bus_call_method_async(bus_, &question_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties",
                                     "Get", on_host_answer, this, "ss", WATCHER_IFACE,
                                     "IsStatusNotifierHostRegistered");
    // question_ is still null in this case, so host_ready() does not wait for an answer that
    // cannot come.
    if (r < 0) broke(r);
}

Status SniBus::host_ready() {
    // Takes in answers and owner changes that arrived since the last frame, before the state is
    // judged.
    pump();
    if (broken_) return Err{reason_};
    // A known host costs no further question; the signal and owner callbacks keep this up to date.
    // An absent one is not relied on in the same way but asked about again at each attempt.
    if (host_ == Host::Present) return {};
    // A question still open from an earlier frame is neither repeated nor waited for, so a slow
    // watcher costs the wait only once per question.
    if (!question_) {
        ask();
        const auto until = std::chrono::steady_clock::now() + ANSWER_WAIT;
        // Ends when the answer has come, the connection broke or the time is up. Unrelated
        // messages can end sd_bus_wait() early, so the rest is worked out anew each round: a
        // wake-up after 1200 microseconds leaves 3800 of the 5000.
        for (auto left = ANSWER_WAIT; question_ && !broken_ && left.count() > 0;
             left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now())) {
            sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
            pump();
        }
        if (host_ == Host::Present) return {};
    }
    // Not a final refusal. The question stays open, and the pump of a later attempt takes in the
    // answer.
    if (question_) return Err{"menunggu jawaban org.kde.StatusNotifierWatcher"};
    return Err{reason_};
}

int SniBus::on_host_answer(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniBus*>(userdata);
    // Cleared on every path, errors included, because host_ready() takes a set slot to mean that
    // it must keep waiting.
    self->question_ = sd_bus_slot_unref(self->question_);
    // Covers a watcher that is not on the bus as well as one that did not answer within the
    // timeout.
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
        self->host_gone(bus_error_text(*e));
        return 0;
    }
    int host = 0;
    // Properties.Get wraps its result in a variant. The boolean needs an int to be read into, not
    // a bool.
    if (sd_bus_message_read(m, "v", "b", &host) < 0) {
        self->host_gone("jawaban IsStatusNotifierHostRegistered tidak bisa dibaca");
        return 0;
    }
    if (!host) {
        self->host_gone(NO_HOST);
        return 0;
    }
    self->host_ = Host::Present;
    self->reason_.clear();
    // The sender is the unique name of the connection that answered, in the same form as the old
    // owner in NameOwnerChanged, so on_watcher_owner() can compare the two.
    self->watcher_owner_ = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    return 0;
}

// The watcher's name changed hands. Icons registered with the one that left
// are shown by nobody now; whoever holds the name next is asked afresh.
int SniBus::on_watcher_owner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniBus*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    // The arguments are the name, its old owner and its new one. An empty old owner means that the
    // name has just appeared, an empty new one that nobody holds it now. A change from ":1.40" to
    // ":1.52" loses the icons registered with ":1.40" and asks ":1.52".
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    const std::string gone = old_owner ? old_owner : "";
    if (!gone.empty()) {
        for (SniIcon* icon : self->icons_)
            if (icon->watcher() == gone) icon->mark_lost("org.kde.StatusNotifierWatcher keluar dari bus");
        // Host state changes only if the watcher that gave the last answer is the one that left.
        // host_gone() is not used, as it would also mark icons registered with another watcher.
        if (gone == self->watcher_owner_) {
            self->host_ = Host::Absent;
            self->reason_ = "org.kde.StatusNotifierWatcher keluar dari bus";
        }
    }
    // With no new owner there is nobody to ask, and the name's next appearance comes through here
    // again.
    if (new_owner && *new_owner) self->ask();
    return 0;
}

// A host came or went; there may be others, so the watcher is asked again.
int SniBus::on_host_signal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SniBus*>(userdata);
    const char* member = sd_bus_message_get_member(m);
    // Until the new answer arrives host_ keeps its value. If the answer is that no host is left,
    // on_host_answer() marks the icons lost.
    if (member && (std::strcmp(member, "StatusNotifierHostRegistered") == 0 ||
                   std::strcmp(member, "StatusNotifierHostUnregistered") == 0))
        self->ask();
    return 0;
}

}  // namespace

// The id is given out here, before the item joins a menu, so the caller can keep it and compare it
// with what next_activation() returns.
TrayMenuItem make_tray_item(std::string text, bool enabled) { return {new_item_id(), std::move(text), enabled}; }

Result<std::unique_ptr<TrayMenu>> create_tray_menu() { return std::unique_ptr<TrayMenu>(new SniMenu()); }

Result<std::unique_ptr<TrayPicture>> create_tray_picture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height) {
    // The limit also keeps the arithmetic below in range: at most 1024 * 1024 * 4 = 4194304 bytes,
    // and sides that fit the signed fields.
    constexpr std::uint32_t MAX_SIDE = 1024;
    if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE)
        return Err{"ukuran gambar " + std::to_string(width) + "x" + std::to_string(height) + " tidak didukung"};
    // Widened before multiplying, so the product is computed as std::size_t. Four bytes per pixel,
    // with no padding between rows.
    std::size_t want = static_cast<std::size_t>(width) * height * 4;
    // The conversion loop indexes rgba up to want, so the size must match exactly.
    if (rgba.size() != want)
        return Err{"data piksel " + std::to_string(rgba.size()) + " byte tidak cocok dengan " + std::to_string(width) +
                   "x" + std::to_string(height)};
    auto pic = std::make_unique<SniPicture>();
    pic->width = static_cast<std::int32_t>(width);
    pic->height = static_cast<std::int32_t>(height);
    pic->argb.resize(want);
    // Moves alpha from last place to first: the RGBA bytes 10, 20, 30, 255 become 255, 10, 20, 30.
    // Working byte by byte gives network order on any machine.
    for (std::size_t i = 0; i < want; i += 4) {
        pic->argb[i + 0] = rgba[i + 3];
        pic->argb[i + 1] = rgba[i + 0];
        pic->argb[i + 2] = rgba[i + 1];
        pic->argb[i + 3] = rgba[i + 2];
    }
    return std::unique_ptr<TrayPicture>(std::move(pic));
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(std::unique_ptr<TrayMenu> menu, std::string tooltip,
                                                   std::unique_ptr<TrayPicture> picture) {
    // The casts also give null for a null pointer, so a missing menu or picture is refused here
    // too.
    auto* sni_menu = dynamic_cast<SniMenu*>(menu.get());
    auto* sni_picture = dynamic_cast<SniPicture*>(picture.get());
    if (!sni_menu || !sni_picture) return Err{"menu atau gambar bukan buatan lapisan tray ini"};

    SniBus& bus = SniBus::instance();
    // The order is fixed: open() provides the connection that host_ready() asks over, and
    // host_ready() learns the watcher's name that the icon copies. A failure in either is returned
    // as the reason, and the caller may simply try again in a later frame.
    if (Status opened = bus.open(); !opened) return Err{opened.error()};
    if (Status ready = bus.host_ready(); !ready) return Err{ready.error()};

    // Entries and pixels are moved out, so the menu and picture objects are empty shells when they
    // are freed on return.
    auto icon = std::make_unique<SniIcon>(std::move(sni_menu->entries), std::move(tooltip), std::move(*sni_picture));
    // On failure the unique_ptr destroys the icon, and its destructor undoes whichever steps of
    // start() had succeeded.
    if (Status started = icon->start(); !started) return Err{started.error()};
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

}  // namespace qiv::platform
