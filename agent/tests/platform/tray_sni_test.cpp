// The StatusNotifierItem seam on a private session bus with a watcher of our own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/bus_tools.hpp"
#include "platform/tray.hpp"
#include "support/sni_watcher.hpp"

namespace qiv::platform {
namespace {

using qiv::test::busctl;
using qiv::test::SniWatcher;

// The icon together with copies of the entries it was built from. The menu itself is moved into
// create_tray_icon, so these copies are what gives a test the ids for set_item_text,
// set_item_enabled and the expected activations.
struct Built {
    std::unique_ptr<TrayIcon> icon;
    TrayMenuItem first, disabled, last;
};

std::unique_ptr<TrayPicture> small_picture() {
    // Two pixels, to see the byte order of the pixmap.
    static const std::uint8_t rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto pic = create_tray_picture(rgba, 2, 1);
    EXPECT_TRUE(pic) << pic.error();
    return std::move(pic.value());
}

// Reports a failure as Err instead of asserting, because the creation tests want to read the
// reason, while the fixture turns the same Err into a failed setup.
Result<Built> build(const std::string& first_label = "Satu") {
    Built b;
    b.first = make_tray_item(first_label, true);
    b.disabled = make_tray_item("Dua", false);
    b.last = make_tray_item("Tiga", true);
    auto menu = create_tray_menu();
    if (!menu) return Err{menu.error()};
    // A braced list is evaluated left to right, so the entries are appended as first, disabled,
    // separator, last, the order the layout test checks. All four appends have run before the
    // first result is looked at.
    for (Status s : {menu.value()->append_item(b.first), menu.value()->append_item(b.disabled),
                     menu.value()->append_separator(), menu.value()->append_item(b.last)})
        if (!s) return Err{s.error()};
    auto icon = create_tray_icon(std::move(menu.value()), "Ujung alat", small_picture());
    if (!icon) return Err{icon.error()};
    b.icon = std::move(icon.value());
    return b;
}

// Each test starts with a watcher on the bus and one icon registered with it. Tests read events
// from activations_ and mouse_, not from the icon's queues, because pump() has usually emptied
// those already.
class TraySni : public ::testing::Test {
protected:
    void SetUp() override {
        // The watcher has to be up before build(), since creating an icon fails without one. The
        // argument true gives it a host; with false the creation is refused as well, as
        // FailsWithTheReason shows.
        watcher_.emplace(true);
        ASSERT_EQ(watcher_->error(), "");
        auto b = build();
        ASSERT_TRUE(b) << b.error();
        built_ = std::move(b.value());
        // Checked without pumping or waiting: the registration has to be complete by the time
        // create_tray_icon returns.
        ASSERT_EQ(watcher_->items().size(), 1u);
        name_ = watcher_->items()[0];
    }

    // Drains both queues into the lists below, as a frame would.
    void pump() {
        while (auto id = built_.icon->next_activation()) activations_.push_back(*id);
        while (auto ev = built_.icon->next_mouse_event()) mouse_.push_back(*ev);
    }
    // Handed to the bus helpers as a callback. It appends to the same lists as a direct pump(), so
    // events drained during a call are kept. It captures this and must not outlive the fixture.
    std::function<void()> pumper() {
        return [this] { pump(); };
    }

    // Declared before built_, so it is destroyed after it: the icon goes away while its watcher
    // still exists.
    std::optional<SniWatcher> watcher_;
    Built built_;
    std::string name_;
    std::vector<TrayItemId> activations_;
    std::vector<TrayMouseEvent> mouse_;
};

TEST_F(TraySni, RegistersUnderItsOwnNameWithTooltipAndPixmap) {
    // The process id in the name keeps two running programs apart. What follows the second dash is
    // left open on purpose, so only the prefix is compared.
    EXPECT_EQ(name_.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u) << name_;

    auto get = [&](const char* prop) {
        auto r = busctl({"get-property", name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", prop}, pumper());
        EXPECT_EQ(r.exit_code, 0) << prop << ": " << r.err;
        return r.json()["data"];
    };
    // The four parts are icon name, icon pixmaps, title and description. The tooltip text travels
    // as the title and the rest stays empty.
    EXPECT_EQ(get("ToolTip"), nlohmann::json::parse(R"(["", [], "Ujung alat", ""])"));
    EXPECT_EQ(get("Status"), "Active");
    EXPECT_EQ(get("ItemIsMenu"), false);  // a left click activates; the menu comes on the right button
    EXPECT_EQ(get("Menu"), "/MenuBar");
    // RGBA (1,2,3,4) (5,6,7,8) as ARGB32 in network byte order.
    EXPECT_EQ(get("IconPixmap"), nlohmann::json::parse("[[2, 1, [4, 1, 2, 3, 8, 5, 6, 7]]]"));
}

TEST_F(TraySni, LayoutListsEntriesInOrderAndFollowsChanges) {
    auto layout = qiv::test::get_layout(name_, pumper());
    EXPECT_EQ(layout.root_children_display, "submenu");
    ASSERT_EQ(layout.entries.size(), 4u);
    EXPECT_EQ(layout.entries[0].id, built_.first.id);
    EXPECT_EQ(layout.entries[0].label, "Satu");
    EXPECT_TRUE(layout.entries[0].enabled);
    EXPECT_EQ(layout.entries[1].label, "Dua");
    EXPECT_FALSE(layout.entries[1].enabled);
    EXPECT_EQ(layout.entries[2].type, "separator");
    EXPECT_EQ(layout.entries[3].label, "Tiga");

    // Drops whatever was signalled so far, so that the counts below cover just the two changes
    // that follow.
    watcher_->clear_menu_signals();
    built_.icon->set_item_text(built_.first.id, "Status: MENYAMBUNG…");
    built_.icon->set_item_enabled(built_.last.id, false);
    auto after = qiv::test::get_layout(name_, pumper());
    ASSERT_EQ(after.entries.size(), 4u);
    EXPECT_EQ(after.entries[0].label, "Status: MENYAMBUNG…");
    EXPECT_FALSE(after.entries[3].enabled);
    // A host compares revisions to tell whether its copy of the layout is stale, so a change has
    // to raise the number.
    EXPECT_GT(after.revision, layout.revision);

    // The host hears of both changes without asking.
    ASSERT_TRUE(qiv::test::pump_until([&] { return watcher_->menu_signals().size() >= 4; }, pumper()));
    // Each of the two setters is expected to send one LayoutUpdated and one signal carrying the
    // changed property, which makes the four waited for above. The loop separates them again and
    // keeps the property changes in order of arrival.
    std::vector<qiv::test::MenuSignal::Change> changes;
    int layout_updates = 0;
    for (const auto& s : watcher_->menu_signals()) {
        EXPECT_EQ(s.sender.empty(), false);
        if (s.member == "LayoutUpdated") ++layout_updates;
        for (const auto& c : s.changes) changes.push_back(c);
    }
    EXPECT_EQ(layout_updates, 2);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].id, built_.first.id);
    EXPECT_EQ(changes[0].property, "label");
    EXPECT_EQ(changes[0].value, "Status: MENYAMBUNG…");
    EXPECT_EQ(changes[1].id, built_.last.id);
    EXPECT_EQ(changes[1].property, "enabled");
    EXPECT_EQ(changes[1].value, "false");

    // Setting what is already shown sends nothing.
    watcher_->clear_menu_signals();
    built_.icon->set_item_text(built_.first.id, "Status: MENYAMBUNG…");
    // The result is not used. The round trip gives a wrongly sent signal the chance to reach the
    // watcher before the list is checked for being empty.
    qiv::test::get_layout(name_, pumper());
    EXPECT_TRUE(watcher_->menu_signals().empty());
}

TEST_F(TraySni, UnderscoreInLabelIsNotAMnemonic) {
    // In the menu protocol a single underscore marks the next character as the access key and a
    // doubled one stands for itself. Sent unescaped, "a_b" would show as "ab" with b as its key.
    built_.icon->set_item_text(built_.first.id, "a_b");
    auto layout = qiv::test::get_layout(name_, pumper());
    ASSERT_FALSE(layout.entries.empty());
    EXPECT_EQ(layout.entries[0].label, "a__b");
}

TEST_F(TraySni, MenuClicksReachTheActivationQueue) {
    struct Case {
        const char* what;
        std::vector<std::string> call;  // after "call <name> /MenuBar com.canonical.dbusmenu"
        bool call_succeeds;
        std::vector<TrayItemId> expected;
    };
    auto id = [](const TrayMenuItem& i) { return std::to_string(i.id); };
    // The arguments follow the signature: for isvu the item id, the event name, a variant written
    // as its type "s" and an empty value, then the timestamp. The array form starts with its
    // element count, "2". A click on a disabled item is answered normally but queues nothing,
    // whereas an unknown id makes the call itself fail.
    std::vector<Case> cases = {
        {"clicked on an enabled item", {"Event", "isvu", id(built_.first), "clicked", "s", "", "0"}, true,
         {built_.first.id}},
        {"clicked on a disabled item", {"Event", "isvu", id(built_.disabled), "clicked", "s", "", "0"}, true, {}},
        {"hovered is no choice", {"Event", "isvu", id(built_.last), "hovered", "s", "", "0"}, true, {}},
        {"unknown item", {"Event", "isvu", "999999", "clicked", "s", "", "0"}, false, {}},
        {"group of two in order",
         {"EventGroup", "a(isvu)", "2", id(built_.last), "clicked", "s", "", "0", id(built_.first), "clicked", "s",
          "", "0"},
         true,
         {built_.last.id, built_.first.id}},
    };
    for (const auto& c : cases) {
        activations_.clear();
        std::vector<std::string> args = {"call", name_, "/MenuBar", "com.canonical.dbusmenu"};
        args.insert(args.end(), c.call.begin(), c.call.end());
        auto r = busctl(args, pumper());
        EXPECT_EQ(r.exit_code == 0, c.call_succeeds) << c.what << ": " << r.err;
        // Collects anything still queued after the helper's last use of the callback, before the
        // exact comparison of ids and their order.
        pump();
        EXPECT_EQ(activations_, c.expected) << c.what;
    }
}

TEST_F(TraySni, IconCallsBecomeMouseEvents) {
    using K = TrayMouseEvent::Kind;
    struct Case {
        std::vector<std::string> call;
        TrayMouseEvent expected;
    };
    // The "--" ends busctl's option parsing; without it -5 would be read as an option. The
    // coordinates do not show up in the expected event, only the button does.
    std::vector<Case> cases = {
        {{"Activate", "ii", "10", "20"}, {K::Click, TrayMouseButton::Left, false}},
        {{"Activate", "ii", "--", "-5", "-7"}, {K::Click, TrayMouseButton::Left, false}},
        {{"ContextMenu", "ii", "1", "1"}, {K::Click, TrayMouseButton::Right, false}},
        {{"SecondaryActivate", "ii", "1", "1"}, {K::Click, TrayMouseButton::Middle, false}},
    };
    for (const auto& c : cases) {
        mouse_.clear();
        std::vector<std::string> args = {"call", name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem"};
        args.insert(args.end(), c.call.begin(), c.call.end());
        auto r = busctl(args, pumper());
        EXPECT_EQ(r.exit_code, 0) << c.call[0] << ": " << r.err;
        pump();
        // One call has to give exactly one event, so a press and release pair or a repeated click
        // would fail here.
        ASSERT_EQ(mouse_.size(), 1u) << c.call[0];
        EXPECT_EQ(mouse_[0], c.expected) << c.call[0];
    }
    // Scrolling is no mouse event the agent knows.
    mouse_.clear();
    // The method still has to exist and answer with success, since hosts may call it; it just must
    // not queue anything.
    auto r = busctl({"call", name_, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll", "is", "3",
                     "vertical"},
                    pumper());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(mouse_.empty());
}

// The menu methods a host may use besides GetLayout, answered in the types the
// menu protocol gives them.
TEST_F(TraySni, OtherMenuMethodsAnswer) {
    struct Case {
        std::vector<std::string> call;  // after "call <name> /MenuBar com.canonical.dbusmenu"
        std::string type;
        nlohmann::json data;  // null: only the call's success and type are checked
    };
    auto id = [](const TrayMenuItem& i) { return std::to_string(i.id); };
    // The data is the list of reply values, and a variant appears in it as an object with type and
    // data. AboutToShow answers false because nothing needs refreshing first. AboutToShowGroup
    // asks about the root, 0, and the unknown 424242: the first returned array, ids needing an
    // update, is empty, and the second, ids not found, holds 424242.
    const std::vector<Case> cases = {
        {{"GetProperty", "is", id(built_.disabled), "enabled"}, "v", {{{"type", "b"}, {"data", false}}}},
        {{"GetProperty", "is", id(built_.first), "label"}, "v", {{{"type", "s"}, {"data", "Satu"}}}},
        {{"GetGroupProperties", "aias", "1", id(built_.last), "1", "label"},
         "a(ia{sv})",
         nlohmann::json::array({nlohmann::json::array({nlohmann::json::array(
             {built_.last.id, {{"label", {{"type", "s"}, {"data", "Tiga"}}}}})})})},
        {{"AboutToShow", "i", "0"}, "b", {false}},
        {{"AboutToShowGroup", "ai", "2", "0", "424242"}, "aiai", {nlohmann::json::array(), {424242}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call", name_, "/MenuBar", "com.canonical.dbusmenu"};
        args.insert(args.end(), c.call.begin(), c.call.end());
        auto r = busctl(args, pumper());
        // Stops the test here, because a failed call leaves no reply to parse as JSON below.
        ASSERT_EQ(r.exit_code, 0) << c.call[0] << ": " << r.err;
        auto j = r.json();
        EXPECT_EQ(j["type"], c.type) << c.call[0];
        if (!c.data.is_null()) {
            EXPECT_EQ(j["data"], c.data) << c.call[0] << ": " << r.out;
        }
    }
    std::vector<std::string> props = {"get-property", name_, "/MenuBar", "com.canonical.dbusmenu", "Version"};
    auto v = busctl(props, pumper());
    EXPECT_EQ(v.json()["data"], 3) << v.out << v.err;
}

TEST_F(TraySni, DroppingTheIconGivesUpItsName) {
    // Makes sure the name was owned to begin with; otherwise the check after the reset would pass
    // without proving anything.
    ASSERT_TRUE(qiv::test::name_has_owner(name_));
    built_.icon.reset();
    // Asked straight after the reset, with no pumping: destroying the icon must itself release the
    // name.
    EXPECT_FALSE(qiv::test::name_has_owner(name_));
}

TEST_F(TraySni, RegistersAgainWithAWatcherThatStartsLater) {
    watcher_.reset();
    // The new watcher begins with an empty list, so an item in it can only come from a fresh
    // registration. The icon learns of the watcher over the bus, hence the wait below, and must
    // come back under its old name.
    watcher_.emplace(true);
    ASSERT_EQ(watcher_->error(), "");
    EXPECT_TRUE(qiv::test::pump_until([&] { return !watcher_->items().empty(); }, pumper()));
    ASSERT_EQ(watcher_->items().size(), 1u);
    EXPECT_EQ(watcher_->items()[0], name_);
}

// Creation failures carry the reason; each row sets up its own surroundings.
TEST(TraySniCreation, FailsWithTheReason) {
    struct Case {
        const char* what;
        std::function<std::optional<SniWatcher>()> setup;
        const char* reason_part;
    };
    std::vector<Case> cases = {
        {"no watcher on the bus", [] { return std::optional<SniWatcher>(); },
         "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"a watcher without a host", [] { return std::optional<SniWatcher>(std::in_place, false); },
         "tidak ada host StatusNotifier"},
    };
    for (const auto& c : cases) {
        // Kept in a local so that the watcher lives through build() and is gone before the next
        // row sets up its own.
        auto watcher = c.setup();
        auto b = build();
        ASSERT_FALSE(b) << c.what;
        EXPECT_NE(b.error().find(c.reason_part), std::string::npos) << c.what << ": " << b.error();
        if (watcher) {
            // A refused creation must not leave an item registered behind it.
            EXPECT_TRUE(watcher->items().empty()) << c.what;
        }
    }
}

TEST(TraySniCreation, FailsWithoutASessionBus) {
    // Copied into strings because changing the environment may invalidate what getenv returned.
    // The pointer runtime is later only tested for null, to choose between restoring and
    // unsetting.
    std::string saved_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string saved_runtime = runtime ? runtime : "";
    std::string empty = (std::filesystem::temp_directory_path() / "qiv-tray-nobus-XXXXXX").string();
    ASSERT_NE(mkdtemp(empty.data()), nullptr);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Removing the address alone is not enough, as clients then fall back to a socket named bus in
    // the runtime directory. An empty directory makes that fail too.
    setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);

    auto b = build();

    // Restored before the assertions, because a failing ASSERT leaves the function at once and
    // later tests in this process would find no bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    if (runtime) setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(empty);

    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().rfind("bus sesi tidak tersedia: ", 0), 0u) << b.error();
}

TEST(TrayPicture, RejectsPixelsThatDoNotMatchTheSize) {
    struct Case {
        std::size_t bytes;
        std::uint32_t w, h;
        bool ok;
    };
    // A 2 by 2 picture needs 2 * 2 * 4 = 16 bytes, and both one byte less and a whole pixel more
    // are refused. For 0x0 and 0x5 the byte count does match, at 0, so those rows show that an
    // empty side is refused in its own right.
    const Case cases[] = {
        {16, 2, 2, true}, {15, 2, 2, false}, {20, 2, 2, false}, {0, 0, 0, false}, {0, 0, 5, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> px(c.bytes, 0x7f);
        auto pic = create_tray_picture(px, c.w, c.h);
        EXPECT_EQ(static_cast<bool>(pic), c.ok) << c.bytes << " bytes for " << c.w << "x" << c.h;
    }
}

TEST(TrayMenu, ItemsGetFreshIdentitiesAndAppearOnce) {
    auto a = make_tray_item("a", true);
    auto b = make_tray_item("a", true);
    // In the menu protocol id 0 is the root, so no entry may get it. The two items share label and
    // state and still differ in id, so identity does not come from the text.
    EXPECT_NE(a.id, 0);
    EXPECT_NE(a.id, b.id);
    auto menu = create_tray_menu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu.value()->append_item(a));
    EXPECT_FALSE(menu.value()->append_item(a));
}

}  // namespace
}  // namespace qiv::platform
