// Where the engine library is looked for, and that a failed load is final for
// the process. Each case copies a small program into a fresh folder, lays
// library files around it and runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/child_process.hpp"
#include "support/reference_render.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

const std::string kNotFound =
    "pdfium tidak ditemukan — letakkan libpdfium.so di samping .exe agent (atau di folder lib/ di samping .exe). "
    "Unduh dari rilis resmi kmirov/pdfium-binaries, lihat agent/libs/README.md";

fs::path probe_exe() { return platform::executable_path()->parent_path() / "engine_probe"; }
fs::path fixture(const std::string& name) { return fs::path(QIV_TEST_DATA) / "pdf" / name; }

enum class Lib { None, Good, Broken, Foreign };

void place(Lib kind, const fs::path& where) {
    if (kind == Lib::None) return;
    fs::create_directories(where.parent_path());
    if (kind == Lib::Good) fs::copy_file(test::built_engine_path(), where);
    if (kind == Lib::Broken) std::ofstream(where) << "this is not a shared library\n";
    // A real shared library that lacks every engine function.
    if (kind == Lib::Foreign) fs::copy_file(fs::canonical("/lib/x86_64-linux-gnu/libz.so.1"), where);
}

struct Layout {
    const char* name;
    Lib beside, in_lib, on_search_path;
    std::string first;  // expected first outcome; "{beside}" stands for the path beside the program
    bool first_prefix;  // first outcome only has to start with `first`
};

std::string fill(std::string text, const fs::path& beside) {
    const std::string key = "{beside}";
    if (auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), beside.string());
    return text;
}

TEST(EngineLoading, SearchOrderAndItsTexts) {
    const Layout layouts[] = {
        {"beside only", Lib::Good, Lib::None, Lib::None, "1: OK pages=1", false},
        {"lib folder only", Lib::None, Lib::Good, Lib::None, "1: OK pages=1", false},
        // The first candidate that exists is final: the good copy in lib/ is never tried.
        {"broken beside, good in lib", Lib::Broken, Lib::Good, Lib::None, "1: ERR gagal memuat pdfium dari {beside}: ",
         true},
        {"lacks the engine functions", Lib::Foreign, Lib::Good, Lib::None,
         "1: ERR gagal memuat pdfium dari {beside}: fungsi FPDF_InitLibrary tidak ada", true},
        {"found by the system search", Lib::None, Lib::None, Lib::Good, "1: OK pages=1", false},
        // The bare-name failure never shows its cause.
        {"broken on the search path", Lib::None, Lib::None, Lib::Broken, "1: ERR " + kNotFound, false},
        {"nowhere", Lib::None, Lib::None, Lib::None, "1: ERR " + kNotFound, false},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        test::TempDir dir("qiv-engine");
        const fs::path exe = dir / "engine_probe";
        fs::copy_file(probe_exe(), exe);
        const fs::path beside = dir / QIV_ENGINE_FILE;
        place(l.beside, beside);
        place(l.in_lib, dir / "lib" / QIV_ENGINE_FILE);
        place(l.on_search_path, dir / "search" / QIV_ENGINE_FILE);
        std::map<std::string, std::optional<std::string>> env{{"LD_LIBRARY_PATH", std::nullopt}};
        if (l.on_search_path != Lib::None) env["LD_LIBRARY_PATH"] = (dir / "search").string();

        auto r = test::run_process({exe.string(), fixture("a4.pdf").string()}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto nl = r.out.find('\n');
        ASSERT_NE(nl, std::string::npos) << r.out;
        const std::string first = r.out.substr(0, nl);
        const std::string want = fill(l.first, beside);
        if (l.first_prefix)
            EXPECT_EQ(first.substr(0, want.size()), want) << first;
        else
            EXPECT_EQ(first, want);
        // The second render of the process gives the same outcome.
        const std::string second = r.out.substr(nl + 1);
        EXPECT_EQ(second, "2" + first.substr(1) + "\n");
    }
}

TEST(EngineLoading, AFailedLoadIsRememberedEvenAfterTheFileIsFixed) {
    test::TempDir dir("qiv-engine");
    const fs::path exe = dir / "engine_probe";
    fs::copy_file(probe_exe(), exe);
    const fs::path beside = dir / QIV_ENGINE_FILE;
    place(Lib::Broken, beside);
    // Between the two renders the broken file is replaced by a good engine.
    auto r = test::run_process(
        {exe.string(), fixture("a4.pdf").string(), test::built_engine_path().string(), beside.string()},
        {{"LD_LIBRARY_PATH", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string prefix = "gagal memuat pdfium dari " + beside.string() + ": ";
    const auto nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string first = r.out.substr(0, nl);
    ASSERT_EQ(first.substr(0, 7 + prefix.size()), "1: ERR " + prefix) << first;
    EXPECT_GT(first.size(), 7 + prefix.size()) << "the failure has a description";
    EXPECT_EQ(r.out.substr(nl + 1), "2" + first.substr(1) + "\n");
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

TEST(RenderLock, AFaultEscapingARenderBreaksItForTheRestOfTheProcess) {
    const auto probe = platform::executable_path()->parent_path() / "fault_probe";
    auto r = test::run_process({probe.string(), (std::filesystem::path(QIV_TEST_DATA) / "pdf" / "a4.pdf").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "1: fault\n"
              "2: ERR render PDF sedang terkunci (poisoned)\n"
              "3: ERR render PDF sedang terkunci (poisoned)\n");
}

}  // namespace
}  // namespace qiv
