// Linux prints through CUPS and starts programs at log-in from an XDG
// autostart entry.
#include "platform/texts.hpp"

namespace qiv::platform {

std::string_view no_printers_text() { return "Belum ada printer terbaca (di Linux: dari CUPS)."; }

std::string_view autostart_checkbox_text() { return "Jalankan saat login (autostart)"; }

std::string autostart_changed_text(std::string_view state) {
    return "autostart " + std::string(state) + " (XDG autostart).";
}

std::string autostart_unopenable_text(int code) {
    return "file autostart XDG tidak bisa dibuka (kode " + std::to_string(code) + ")";
}

}  // namespace qiv::platform
