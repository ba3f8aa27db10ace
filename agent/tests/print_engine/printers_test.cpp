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

TEST(PrintersFromSpooler, DefaultByExactNameReadyOnlyWithoutFlags) {
    using platform::SpoolerPrinter;
    struct Case {
        const char* what;
        platform::SpoolerPrinters spooler;
        std::vector<PrinterInfo> want;
    };
    const Case cases[] = {
        {"nothing installed", {}, {}},
        {"names differing in case: only the exact one is default",
         {{{"Kasir", 0}, {"kasir", 0}}, "kasir"},
         {{"Kasir", false, true}, {"kasir", true, true}}},
        {"no default set", {{{"A", 0}, {"B", 0}}, std::nullopt}, {{"A", false, true}, {"B", false, true}}},
        {"any status flag means not ready",
         {{{"paused", platform::SPOOLER_STATUS_PAUSED}, {"odd", 0x80}, {"free", 0}}, "free"},
         {{"paused", false, false}, {"odd", false, false}, {"free", true, true}}},
        {"order kept, duplicates kept and both marked, nameless skipped",
         {{{"Z", 0}, {"", 0}, {"A", 0}, {"Z", 1}}, "Z"},
         {{"Z", true, true}, {"A", false, true}, {"Z", true, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printers_from_spooler(c.spooler), c.want);
    }
}

class PrintersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        cupsd = test::shared_cupsd(&why);
        ASSERT_NE(cupsd, nullptr) << why;
    }
    static std::optional<PrinterInfo> find(const std::vector<PrinterInfo>& list, const std::string& name) {
        std::optional<PrinterInfo> found;
        for (const auto& p : list)
            if (p.name == name) {
                EXPECT_FALSE(found) << name << " listed twice";
                found = p;
            }
        return found;
    }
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
    EXPECT_EQ(defaults(list_printers()), std::vector<std::string>{cupsd->pwg_queue()});
}

TEST_F(PrintersTest, UnreachableSpoolerGivesAnEmptyList) {
    std::vector<PrinterInfo> list{PrinterInfo{"x", true, true}};
    // The server setting is per thread; this thread's points nowhere.
    std::thread t([&] {
        cupsSetServer((cupsd->dir() / "no-such.sock").c_str());
        list = list_printers();
    });
    t.join();
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qiv
