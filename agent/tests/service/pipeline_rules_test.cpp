// The pure rules of the job pipeline: local file name, download address and
// printer choice.
#include "service/pipeline.hpp"

#include <gtest/gtest.h>

namespace qiv {
namespace {

struct FileCase {
    const char* id;
    const char* name;
    const char* expected;  // the file name inside tmp/files
};

TEST(JobFilePath, SafeFormPerCharacterAndAlwaysDirectlyInTmpFiles) {
    const FileCase cases[] = {
        {"a1b2", "Laporan Mei/2024.pdf", "a1b2-Laporan_Mei_2024.pdf"},
        {"a1b2", "B\xC3\xBCro.pdf", "a1b2-B_ro.pdf"},                  // two-byte ü is one '_'
        {"j", "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80", "j-___"},     // 3 + 3 + 4 bytes, three characters
        {"../../x", "", ".._.._x-"},
        {"C:\\evil", "..", "C__evil-.."},
        {"id", "a\\b:c*d?.png", "id-a_b_c_d_.png"},
        {"A-z_0.9", "keep-Me_1.jpg", "A-z_0.9-keep-Me_1.jpg"},
        {"bad\xFF\xC3", "x", "bad__-x"},                                // stray bytes, one '_' each
        {"", "", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto p = job_file_path(c.id, c.name);
        EXPECT_EQ(p.parent_path(), std::filesystem::path("tmp") / "files");
        EXPECT_EQ(p.filename().string(), c.expected);
        // Nothing that a path could interpret survives.
        EXPECT_EQ(p.filename(), p.lexically_normal().filename());
        EXPECT_EQ(std::distance(p.begin(), p.end()), 3);
    }
}

TEST(HubDownloadUrl, SchemeAndTrailingSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"wss://hub.example", "https://hub.example/api/f/1"},
        {"wss://hub.example///", "https://hub.example/api/f/1"},
        {"ws://127.0.0.1:8080/", "http://127.0.0.1:8080/api/f/1"},
        {"https://hub.example", "https://hub.example/api/f/1"},
        {"WSS://hub.example", "WSS://hub.example/api/f/1"},  // only lower case is converted
        {"Ws://hub.example", "Ws://hub.example/api/f/1"},
    };
    for (const auto& [hub, expected] : cases) EXPECT_EQ(hub_download_url(hub, "/api/f/1"), expected) << hub;
    // The download path goes on as it is: no separator, no encoding.
    EXPECT_EQ(hub_download_url("ws://h/", "files?id=a b"), "http://hfiles?id=a b");
}

TEST(ChoosePrinter, RulesInOrder) {
    const std::vector<PrinterInfo> list = {{"Kasir", false, true}, {"Gudang", true, false}, {"Kantor", false, true}};
    const std::vector<PrinterInfo> no_default = {{"Kasir", false, true}, {"Kantor", false, true}};
    using O = std::optional<std::string>;
    struct Case {
        const char* what;
        O printer_id;
        O default_printer;
        const std::vector<PrinterInfo>* printers;
        O expected;
        bool unlisted;
    };
    const std::vector<PrinterInfo> empty;
    const Case cases[] = {
        {"listed wins over configured default", "Kantor", "Gudang", &list, "Kantor", false},
        {"exact match only", "kantor", std::nullopt, &list, "Gudang", true},
        {"trailing space is not a match", "Kantor ", std::nullopt, &list, "Gudang", true},
        {"unlisted goes to configured default", "Lain", "Di Luar Daftar", &list, "Di Luar Daftar", true},
        {"configured default kept untrimmed", std::nullopt, " Kasir ", &list, " Kasir ", false},
        {"blank configured default passed over", std::nullopt, " \t\xE3\x80\x80", &list, "Gudang", false},
        {"system default", std::nullopt, std::nullopt, &list, "Gudang", false},
        {"first listed", std::nullopt, std::nullopt, &no_default, "Kasir", false},
        {"unlisted, empty list, default configured", "X", "Y", &empty, "Y", true},
        {"nothing", "X", std::nullopt, &empty, std::nullopt, true},
        {"nothing without wish", std::nullopt, "", &empty, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = choose_printer(c.printer_id, c.default_printer, *c.printers);
        EXPECT_EQ(r.name, c.expected);
        EXPECT_EQ(r.unlisted, c.unlisted);
    }
}

}  // namespace
}  // namespace qiv
