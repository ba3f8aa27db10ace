#pragma once
// The notification-area icon: a tooltip, an RGBA picture and a context menu
// whose items can be disabled and relabelled. Menu choices and mouse events on
// the icon wait in two queues that the caller reads without waiting; nothing
// here blocks for more than a few milliseconds or starts a thread. Everything
// runs on the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qiv::platform {

// Identity of one menu item; unique within the process, never 0.
using TrayItemId = std::int32_t;

struct TrayMenuItem {
    TrayItemId id = 0;
    std::string text;
    bool enabled = true;
};

// A new item with a fresh identity and no accelerator.
TrayMenuItem make_tray_item(std::string text, bool enabled);

// The context menu, filled in order before the icon is created; the icon then
// owns it.
class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    virtual Status append_item(const TrayMenuItem& item) = 0;
    virtual Status append_separator() = 0;
};

Result<std::unique_ptr<TrayMenu>> create_tray_menu();

// The icon's picture, made from 8-bit RGBA pixels (rows top to bottom).
class TrayPicture {
public:
    virtual ~TrayPicture() = default;
};

// Fails when the pixel data does not match the size or the system refuses it.
Result<std::unique_ptr<TrayPicture>> create_tray_picture(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                         std::uint32_t height);

enum class TrayMouseButton : std::uint8_t { Left, Right, Middle };

struct TrayMouseEvent {
    enum class Kind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    TrayMouseButton button = TrayMouseButton::Left;
    bool pressed = false;  // Click only: press (true) or release (false)

    bool operator==(const TrayMouseEvent&) const = default;
};

// The icon as shown. Dropping it removes it from the notification area.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Changes take effect at once; they report nothing.
    virtual void set_item_text(TrayItemId id, std::string_view text) = 0;
    virtual void set_item_enabled(TrayItemId id, bool enabled) = 0;
    // The next chosen menu item, or nothing when the queue is empty. Never waits.
    virtual std::optional<TrayItemId> next_activation() = 0;
    // The next mouse event on the icon, or nothing when the queue is empty. Never waits.
    virtual std::optional<TrayMouseEvent> next_mouse_event() = 0;
    // Why the icon is no longer shown (the notification area, or the way to it,
    // went away), or nothing while it is. Once lost it stays lost: drop it and
    // create a new one when the area is back. Never waits.
    virtual std::optional<std::string> lost() = 0;
};

// Shows the icon at once; one icon at a time. Fails with the system's reason
// (no notification area, no host to show it, no answer yet from it, ...).
// Never waits for the notification area: where it answers later, an attempt
// that finds no answer yet fails, and a later attempt uses the answer.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(std::unique_ptr<TrayMenu> menu, std::string tooltip,
                                                   std::unique_ptr<TrayPicture> picture);

}  // namespace qiv::platform
