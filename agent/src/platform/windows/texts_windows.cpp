// Windows prints through the Print Spooler and starts programs at log-on from
// the per-user Run key.
#include "platform/texts.hpp"

namespace qiv::platform {

std::string_view no_printers_text() { return "Belum ada printer terbaca (di Windows: dari Print Spooler)."; }

std::string_view autostart_checkbox_text() { return "Jalankan saat Windows mulai (autostart)"; }

std::string autostart_changed_text(std::string_view state) {
    return "autostart " + std::string(state) + " (registry HKCU Run).";
}

std::string autostart_unopenable_text(int code) {
    return "registry Run tidak bisa dibuka (kode " + std::to_string(code) + ")";
}

}  // namespace qiv::platform
