// A fault escaping a print breaks the print lock for the rest of the process
// (its own program, since the lock is process-wide).
#include <gtest/gtest.h>

#include <new>

#include "support/fixtures.hpp"
#include "print_engine/print_worker.hpp"
#include "support/recording_printer.hpp"

namespace qiv {
namespace {

TEST(PrintLockPoison, FaultDuringAPrintFailsEveryLaterPrint) {
    test::TempDir dir;
    test::PngSpec png;
    png.samples.assign(3, 0);
    test::write_png(dir / "a.png", png);

    test::RecordingPrinter printer;
    printer.on_call = [](const std::string& call) {
        if (call == "start_page") throw std::bad_alloc();
    };
    EXPECT_THROW((void)print_file(printer, PrintFileRequest{"P", dir / "a.png", 1}), std::bad_alloc);
    EXPECT_TRUE(PRINT_LOCK.poisoned());
    // The device context was still deleted on the way out.
    EXPECT_EQ(printer.calls().back(), "delete");

    printer.on_call = nullptr;
    for (const char* name : {"a.png", "notes.txt"}) {
        SCOPED_TRACE(name);
        const Status st = print_file(printer, PrintFileRequest{"P", dir / name, 1});
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error(), "kunci print terkunci (poisoned)");
    }
    // The lock itself is free again: a third caller does not hang.
    EXPECT_FALSE(print_file(printer, PrintFileRequest{"P", dir / "a.png", 1}));
}

}  // namespace
}  // namespace qiv
