/*
 * Pins the Windows wording of the printer and autostart texts by exact comparison, so altering
 * even one character of a string, or how a state word or error code is inserted, fails here.
 */
#include <gtest/gtest.h>

#include "platform/texts.hpp"

namespace qiv::platform {
namespace {

TEST(WindowsTexts, NameTheSpoolerAndTheRunKeyWordForWord) {
    EXPECT_EQ(no_printers_text(), "Belum ada printer terbaca (di Windows: dari Print Spooler).");
    EXPECT_EQ(autostart_checkbox_text(), "Jalankan saat Windows mulai (autostart)");
    EXPECT_EQ(autostart_changed_text("DIAKTIFKAN"), "autostart DIAKTIFKAN (registry HKCU Run).");
    EXPECT_EQ(autostart_changed_text("dimatikan"), "autostart dimatikan (registry HKCU Run).");
    EXPECT_EQ(autostart_unopenable_text(5), "registry Run tidak bisa dibuka (kode 5)");
}

}  // namespace
}  // namespace qiv::platform
