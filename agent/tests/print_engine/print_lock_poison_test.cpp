// What a fault inside a print does to the print lock (its own program, since
// the lock is process-wide): running out of memory fails that job alone; any
// other fault breaks the lock for the rest of the process.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "print_engine/print_pages.hpp"
#include "support/fixtures.hpp"
#include "print_engine/print_worker.hpp"
#include "support/recording_printer.hpp"

namespace qiv {
namespace {

TEST(PrintLockPoison, OutOfMemoryFailsOnlyItsJobAnyOtherFaultBreaksTheLock) {
    test::TempDir dir;
    test::PngSpec png;
    png.samples.assign(3, 0);
    test::write_png(dir / "a.png", png);
    const PrintFileRequest job{"P", dir / "a.png", 1};

    test::RecordingPrinter printer;
    printer.on_call = [](const std::string& call) {
        if (call == "start_doc") throw std::bad_alloc();
    };
    const Status oom = print_file(printer, job);
    ASSERT_FALSE(oom);
    EXPECT_EQ(oom.error(), PRINT_OUT_OF_MEMORY);
    EXPECT_FALSE(PRINT_LOCK.poisoned());
    printer.on_call = nullptr;
    const Status next = print_file(printer, job);
    EXPECT_TRUE(next) << next.error();

    printer.on_call = [](const std::string& call) {
        if (call == "start_page") throw std::logic_error("internal fault");
    };
    EXPECT_THROW((void)print_file(printer, job), std::logic_error);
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
    EXPECT_FALSE(print_file(printer, job));
}

}  // namespace
}  // namespace qiv
