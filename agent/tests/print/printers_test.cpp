// Printer enumeration against a private cupsd.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/printer_list.hpp"
#include "print_engine/printers.hpp"
#include "support/cupsd.hpp"

namespace qiv {
namespace {

// Borrows the process's shared scheduler, so queues added by one test may still be there for the
// next. The tests therefore look printers up by name or compare only the defaults, and don't
// expect a fixed list.
class PrintersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        cupsd = test::shared_cupsd(&why);
        ASSERT_NE(cupsd, nullptr) << why;
    }
    // Walks the whole list instead of stopping at the first match, so a name listed twice fails
    // the test.
    static std::optional<PrinterInfo> find(const std::vector<PrinterInfo>& list, const std::string& name) {
        std::optional<PrinterInfo> found;
        for (const auto& p : list)
            if (p.name == name) {
                EXPECT_FALSE(found) << name << " listed twice";
                found = p;
            }
        return found;
    }
    // Collects every flagged printer: comparing with a one-element vector then also proves that no
    // second one is marked as default.
    static std::vector<std::string> defaults(const std::vector<PrinterInfo>& list) {
        std::vector<std::string> out;
        for (const auto& p : list)
            if (p.is_default) out.push_back(p.name);
        return out;
    }
    test::PrivateCupsd* cupsd = nullptr;
};

TEST_F(PrintersTest, OnlyIdleAcceptingQueuesWithoutReasonsAreReady) {
    const std::string rejecting = "qiv_list_reject_" + std::to_string(::getpid());
    ASSERT_TRUE(cupsd->add_pwg_queue(rejecting, cupsd->dir() / "list-reject.pwg"));
    ASSERT_TRUE(cupsd->run_tool({"cupsreject", rejecting}));

    // Read only after cupsreject has run, since the list must already show the refusal.
    const auto list = list_printers();
    struct Case {
        std::string name;
        bool ready;
    };
    for (const Case& c : {Case{cupsd->pwg_queue(), true}, Case{cupsd->pdf_queue(), true},
                          Case{cupsd->stopped_queue(), false}, Case{rejecting, false}}) {
        SCOPED_TRACE(c.name);
        auto p = find(list, c.name);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->ready, c.ready);
    }

    // The status word says why.
    const auto spooler = platform::enumerate_spooler_printers();
    for (const auto& p : spooler.printers) {
        if (p.name == cupsd->stopped_queue()) {
            EXPECT_TRUE(p.status & platform::SPOOLER_STATUS_PAUSED);
        }
        if (p.name == rejecting) {
            EXPECT_TRUE(p.status & platform::SPOOLER_STATUS_NOT_ACCEPTING);
        }
    }
}

TEST_F(PrintersTest, DefaultIsTheUsersChoiceOverTheServers) {
    const auto lpoptions = std::filesystem::path(std::getenv("HOME")) / ".cups" / "lpoptions";
    // A user default left in this file would win over the server's and spoil the first two checks.
    std::filesystem::remove(lpoptions);
    auto list = list_printers();
    // A fresh scheduler has no default.
    EXPECT_TRUE(defaults(list).empty());

    ASSERT_TRUE(cupsd->run_tool({"lpadmin", "-d", cupsd->pwg_queue()}));
    EXPECT_EQ(defaults(list_printers()), std::vector<std::string>{cupsd->pwg_queue()});

    // The user's own default (lpoptions) wins over the server's.
    ASSERT_TRUE(cupsd->run_tool({"lpoptions", "-d", cupsd->pdf_queue()}));
    EXPECT_EQ(defaults(list_printers()), std::vector<std::string>{cupsd->pdf_queue()});
    std::filesystem::remove(lpoptions);
    // The server's default shows through again: the user's choice had covered it, not replaced it.
    EXPECT_EQ(defaults(list_printers()), std::vector<std::string>{cupsd->pwg_queue()});
}

TEST_F(PrintersTest, UnreachableSpoolerGivesAnEmptyList) {
    // Starts with one entry, so an empty list at the end proves that the call's result replaced
    // it.
    std::vector<PrinterInfo> list{PrinterInfo{"x", true, true}};
    // The server setting is per thread; this thread's points nowhere.
    std::thread t([&] {
        cupsSetServer((cupsd->dir() / "no-such.sock").c_str());
        list = list_printers();
    });
    // The thread writes the list through a reference, so it must have finished before the list is
    // read.
    t.join();
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qiv
