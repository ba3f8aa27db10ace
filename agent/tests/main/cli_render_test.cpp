// The render test mode, run through the built agent as a user would.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "support/child_process.hpp"
#include "support/reference_render.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// The path comes from the environment, and an unset variable gives an empty path. The first test
// asserts on that, so a missing setting is reported there clearly.
fs::path agent() {
    const char* exe = std::getenv("QIV_AGENT_EXE");
    return exe ? fs::path(exe) : fs::path();
}
std::string fixture(const std::string& name) { return (fs::path(QIV_TEST_DATA) / "pdf" / name).string(); }

// Builds the system's error text the way the agent prints it. On Linux, ENOENT gives "No such file
// or directory (os error 2)".
std::string os_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

test::ProcessResult run_agent(std::vector<std::string> args, const fs::path& cwd) {
    // The program path goes first, as in any argument list. args is a copy, so the caller's list
    // is not changed.
    args.insert(args.begin(), agent().string());
    // No token, display or session bus: should a case fall through to another mode,
    // it ends at once instead of reaching a network or a screen.
    return test::run_process(args,
                             {{"QIV_PRINT_TOKEN", std::nullopt},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}},
                             cwd);
}

// Pixels are converted to 8-bit RGB while reading, so bit_depth and color_type are kept apart, as
// they stand in the file.
struct Png {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    std::vector<std::uint8_t> rgb;
};

// Returns nothing when the file is missing, too short, without the PNG signature or not decodable.
std::optional<Png> read_png(const fs::path& file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    Png out;
    {
        // Header fields straight from IHDR.
        std::ifstream in(file, std::ios::binary);
        // Covers the signature (8 bytes), the chunk length and type (4 each) and the 13 bytes of
        // IHDR data. Width and height take bytes 16 to 23, so the bit depth is at 24 and the
        // colour type at 25.
        unsigned char h[29];
        if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
        if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) != 0) return std::nullopt;
        out.bit_depth = h[24];
        out.color_type = h[25];
    }
    if (!png_image_begin_read_from_file(&img, file.c_str())) return std::nullopt;
    // Has to be set before PNG_IMAGE_SIZE, which computes the buffer size from the format.
    img.format = PNG_FORMAT_RGB;
    out.width = img.width;
    out.height = img.height;
    out.rgb.resize(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means tightly packed rows, which matches the size reserved above and the
    // layout the pixel comparisons need.
    if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
    return out;
}

struct Jpeg {
    int width = 0, height = 0, components = 0;
    std::vector<std::pair<int, int>> sampling;
    // Quantisation tables from slots 0 and 1, in natural order. A table stays empty if the file
    // does not define it, and then fails its comparison.
    std::vector<unsigned> luma_table, chroma_table;
    std::vector<std::uint8_t> rgb;
};

struct JpegFail {
    // Must stay the first member: libjpeg only knows a pointer to mgr, and jpeg_fail casts that
    // pointer back to the whole JpegFail.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's error handler must not return, and its default one ends the process. Jumping back to
// decode_jpeg turns a bad image into an ordinary test failure.
[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); }

// Fills *out step by step, so after a false return it may hold only part of the data.
bool decode_jpeg(const std::string& bytes, Jpeg* out) {
    jpeg_decompress_struct d;
    JpegFail err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    jpeg_create_decompress(&d);
    // An error in the calls below comes back here with a non-zero value; the decoder is released
    // before giving up.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // libjpeg reads straight from this memory without copying it, so bytes has to live until
    // decoding has finished.
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&d, TRUE);
    out->width = static_cast<int>(d.image_width);
    out->height = static_cast<int>(d.image_height);
    out->components = d.num_components;
    for (int c = 0; c < d.num_components; ++c)
        out->sampling.emplace_back(d.comp_info[c].h_samp_factor, d.comp_info[c].v_samp_factor);
    // Slot 0 holds the luma table and slot 1 the chroma table. libjpeg keeps the values in natural
    // order, the same order as the tables in annex_k_at_50.
    for (int q = 0; q < 2; ++q)
        if (d.quant_tbl_ptrs[q])
            for (int i = 0; i < DCTSIZE2; ++i)
                (q == 0 ? out->luma_table : out->chroma_table).push_back(d.quant_tbl_ptrs[q]->quantval[i]);
    // Reading the header sets the default output colours, so this has to come after it and before
    // decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The output size is known only once decompression has started. The product is formed in
    // size_t so that a large image does not overflow it.
    out->rgb.resize(static_cast<std::size_t>(d.output_width) * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        // output_scanline advances with the lines actually delivered, so the target row is worked
        // out anew on each pass.
        JSAMPROW row = out->rgb.data() + static_cast<std::size_t>(d.output_scanline) * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// The example tables of ITU-T T.81 Annex K (natural order), scaled to 50 %.
std::vector<unsigned> annex_k_at_50(bool chroma) {
    static const unsigned luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const unsigned chrom[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
    std::vector<unsigned> t;
    // Same rounding as libjpeg: 16 becomes 850 / 100 = 8, 11 becomes 6 and 99 becomes 50. The
    // floor of 1 avoids a zero divisor, and the largest entry, 121, gives 61, so no upper limit is
    // needed. Both tables have the same array type, which lets the loop run over the conditional.
    for (unsigned v : chroma ? chrom : luma) t.push_back(std::max(1u, (v * 50 + 50) / 100));
    return t;
}

// The output path is known only once the case has its own folder, so the table holds the
// placeholder "{out}" and fill() puts in the path.
struct VerdictCase {
    const char* name;
    std::vector<std::string> args;  // after the program path; "{out}" is the output path
    std::string out_name;           // output file name inside the case's folder
    std::string line;               // exact stdout; "{out}" is the output path
    int code;
};

// Replaces each "{out}", five characters long, and searches again from the start. The path must
// therefore not contain "{out}" itself, or the loop would not end.
std::string fill(std::string s, const std::string& out) {
    for (auto at = s.find("{out}"); at != std::string::npos; at = s.find("{out}")) s.replace(at, 5, out);
    return s;
}

TEST(RenderTestMode, VerdictLinesAndExitCodes) {
    ASSERT_FALSE(agent().empty());
    const std::string usage = "ERROR: pemakaian: --render-test <file.pdf> <out.png>\n";
    // The sizes correspond to 200 dots per inch: Letter is 8.5 by 11 inches, which gives 1700 by
    // 2200. A side of 0.1 pt would be about 0.28 pixels and still comes out as one.
    const std::vector<VerdictCase> cases = {
        {"A4", {"--render-test", fixture("a4.pdf"), "{out}"}, "a4.png",
         "RENDER_OK pages=1 first_page=1654x2339 out={out}\n", 0},
        {"Letter of three pages", {"--render-test", fixture("letter_3pages.pdf"), "{out}"}, "l.png",
         "RENDER_OK pages=3 first_page=1700x2200 out={out}\n", 0},
        {"0.1 pt page", {"--render-test", fixture("tiny_page.pdf"), "{out}"}, "t.png",
         "RENDER_OK pages=1 first_page=1x1 out={out}\n", 0},
        {"extra arguments ignored", {"--render-test", fixture("tiny_page.pdf"), "{out}", "more", "args"}, "t.png",
         "RENDER_OK pages=1 first_page=1x1 out={out}\n", 0},
        {"101 pages", {"--render-test", fixture("pages_101.pdf"), "{out}"}, "x.png",
         "ERROR: PDF punya 101 halaman — melebihi batas aman 100 halaman per job\n", 1},
        {"no pages", {"--render-test", fixture("no_pages.pdf"), "{out}"}, "x.png", "ERROR: PDF tidak punya halaman\n", 1},
        {"password", {"--render-test", fixture("password.pdf"), "{out}"}, "x.png",
         "ERROR: PDF dilindungi kata sandi (password-protected) — agent tidak bisa membukanya\n", 1},
        {"random bytes", {"--render-test", fixture("random.pdf"), "{out}"}, "x.png",
         "ERROR: file PDF rusak / format tidak valid\n", 1},
        {"truncated", {"--render-test", fixture("truncated.pdf"), "{out}"}, "x.png",
         "ERROR: file PDF rusak / format tidak valid\n", 1},
        {"missing file", {"--render-test", fixture("nope.pdf"), "{out}"}, "x.png",
         "ERROR: gagal membuka PDF: " + os_text(ENOENT) + "\n", 1},
        {"usage, no paths", {"--render-test"}, "x.png", usage, 1},
        {"usage, one path", {"--render-test", fixture("a4.pdf")}, "x.png", usage, 1},
        // The paths sit at fixed positions: here the output path is read as the PDF.
        {"flag after the paths", {fixture("a4.pdf"), "{out}", "--render-test"}, "x.png",
         "ERROR: gagal membuka PDF: " + os_text(ENOENT) + "\n", 1},
        {"output folder missing", {"--render-test", fixture("a4.pdf"), "{out}"}, "no/such/dir/x.png",
         "ERROR: gagal menyimpan PNG: " + os_text(ENOENT) + "\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, because several cases use the same output name and a
        // leftover file would spoil the existence check.
        test::TempDir dir("qiv-render");
        const std::string out = (dir / c.out_name).string();
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(fill(a, out));
        auto r = run_agent(args, dir.path());
        // The whole of stdout is compared, so an additional line or a missing newline fails too.
        EXPECT_EQ(r.out, fill(c.line, out));
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        // The output exists exactly when the run succeeded; a failed run must leave nothing
        // behind.
        EXPECT_EQ(fs::exists(out), c.code == 0);
    }
}

TEST(RenderTestMode, OutputFormatFollowsTheExtension) {
    // Only the part after the last dot counts, in any letter case: "p.png.txt" is not a PNG, and
    // ".png" is a name without an extension.
    const struct {
        const char* name;  // output file name
        int kind;          // 0 nothing written, 1 PNG, 2 JPEG
    } cases[] = {
        {"p.png", 1}, {"p.PNG", 1}, {"p.aPnG", 1}, {"p.apng", 1}, {"p.jpg", 2}, {"p.JPEG", 2}, {"p.JfIf", 2},
        {"p.gif", 0}, {"p.bmp", 0}, {"p", 0},      {"p.", 0},     {".png", 0},  {"p.png.txt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("qiv-render");
        const std::string out = (dir / c.name).string();
        auto r = run_agent({"--render-test", fixture("tiny_page.pdf"), out}, dir.path());
        if (c.kind == 0) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out.rfind("ERROR: gagal menyimpan PNG: ", 0), 0u) << r.out;
            // The compared string includes the newline, so the output is longer only if a reason
            // stands between the prefix and the line end.
            EXPECT_GT(r.out.size(), std::string("ERROR: gagal menyimpan PNG: \n").size());
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string bytes = test::read_file(out);
        // The first bytes tell which encoder really ran, whatever the file is called.
        if (c.kind == 1)
            EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        else
            EXPECT_EQ(bytes.substr(0, 3), std::string("\xff\xd8\xff", 3));
    }
}

TEST(RenderTestMode, UnsupportedExtensionLeavesAnExistingFileAlone) {
    test::TempDir dir("qiv-render");
    const auto out = dir / "keep.gif";
    // The file exists before the run, so this notices an agent that opens and truncates the output
    // before it has checked the extension.
    std::ofstream(out) << "old content";
    auto r = run_agent({"--render-test", fixture("a4.pdf"), out.string()}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(test::read_file(out), "old content");
}

TEST(RenderTestMode, AFullDiskIsAFailureNotASuccess) {
    // Large images fail inside the encoder, a tiny one only when the file is flushed.
    const struct {
        const char* pdf;
        const char* out;
    } cases[] = {{"a4.pdf", "full.png"}, {"a4.pdf", "full.jpg"}, {"tiny_page.pdf", "tiny.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        test::TempDir dir("qiv-render");
        // Each write to /dev/full fails with ENOSPC. The link gives the device a name with the
        // extension that selects the encoder.
        fs::create_symlink("/dev/full", dir / c.out);
        auto r = run_agent({"--render-test", fixture(c.pdf), (dir / c.out).string()}, dir.path());
        EXPECT_EQ(r.out, "ERROR: gagal menyimpan PNG: " + os_text(ENOSPC) + "\n");
        EXPECT_EQ(r.exit_code, 1);
    }
}

TEST(RenderTestMode, PngIsTheFirstPageExactlyAsTheEngineDrawsIt) {
    test::TempDir dir("qiv-render");
    const auto out = dir / "page.png";
    // Replaces an existing file.
    std::ofstream(out) << "stale";
    auto r = run_agent({"--render-test", fixture("a4.pdf"), out.string()}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Read back with libpng, independently of the agent's own code.
    auto png = read_png(out);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->color_type, PNG_COLOR_TYPE_RGB);
    const auto ref = test::reference_render(fixture("a4.pdf"), 0, false);
    // The sizes are settled first, so the pixel comparison below works on images of the same
    // shape.
    ASSERT_EQ(png->width, static_cast<png_uint_32>(ref.width));
    ASSERT_EQ(png->height, static_cast<png_uint_32>(ref.height));
    // Compared as a plain bool, because a failing EXPECT_EQ would try to print buffers of 1654 x
    // 2339 x 3, over eleven million bytes.
    EXPECT_TRUE(png->rgb == ref.rgb) << "PNG pixels differ from the engine's render";
}

TEST(RenderTestMode, LetterPngHoldsOnlyTheFirstPage) {
    test::TempDir dir("qiv-render");
    const auto out = dir / "first.png";
    auto r = run_agent({"--render-test", fixture("letter_3pages.pdf"), out.string()}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto png = read_png(out);
    ASSERT_TRUE(png);
    // One page's size: three pages stacked in one image would be 6600 high.
    EXPECT_EQ(png->width, 1700u);
    EXPECT_EQ(png->height, 2200u);
    EXPECT_TRUE(png->rgb == test::reference_render(fixture("letter_3pages.pdf"), 0, false).rgb);
}

TEST(RenderTestMode, JpegIsQuality75WithoutChromaSubsampling) {
    test::TempDir dir("qiv-render");
    const auto out = dir / "page.jpg";
    auto r = run_agent({"--render-test", fixture("a4.pdf"), out.string()}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    Jpeg j;
    ASSERT_TRUE(decode_jpeg(test::read_file(out), &j));
    EXPECT_EQ(j.width, 1654);
    EXPECT_EQ(j.height, 2339);
    ASSERT_EQ(j.components, 3);
    // Equal factors of 1 x 1 for the three components mean that the colour channels keep full
    // resolution; the common halving would show as 2 x 2 for the first.
    for (const auto& s : j.sampling) EXPECT_EQ(s, std::make_pair(1, 1));
    // In libjpeg's scale, quality 75 stands for 200 - 2 * 75 = 50 percent of the example tables,
    // so matching tables prove the quality setting.
    EXPECT_EQ(j.luma_table, annex_k_at_50(false));
    EXPECT_EQ(j.chroma_table, annex_k_at_50(true));
    // Same picture as the engine's, within what the compression loses; a
    // swapped channel order would be far off on the coloured shapes.
    const auto ref = test::reference_render(fixture("a4.pdf"), 0, false);
    // Guards the loop below, which uses one index for both buffers.
    ASSERT_EQ(j.rgb.size(), ref.rgb.size());
    double diff = 0;
    for (std::size_t i = 0; i < ref.rgb.size(); ++i) diff += std::abs(int(j.rgb[i]) - int(ref.rgb[i]));
    // The mean difference per channel value, on a scale of 0 to 255.
    EXPECT_LT(diff / ref.rgb.size(), 2.0);
}

TEST(ArgumentScan, TheProgramPathItselfCanBeTheFlag) {
    test::TempDir dir("qiv-scan");
    const std::string out = (dir / "x.png").string();
    // The last argument names the program to start, so the first list entry becomes the flag in
    // place of the program path. The scan starts at that entry, but the PDF and the output stay at
    // positions 2 and 3, so "unused" only fills position 1.
    auto r = test::run_process({"--render-test", "unused", fixture("tiny_page.pdf"), out}, {}, dir.path(), agent());
    EXPECT_EQ(r.out, "RENDER_OK pages=1 first_page=1x1 out=" + out + "\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ArgumentScan, OnlyExactFlagsCountAndTheConnectionTestWins) {
    // The first two cases show that the order of the two flags does not matter; the others are
    // near misses that must not count as the render flag.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } not_render[] = {
        {"connection test after", {"--render-test", fixture("a4.pdf"), "{out}", "--connect-test"}},
        {"connection test before", {"--connect-test", "--render-test", fixture("a4.pdf"), "{out}"}},
        {"capital letters", {"--RENDER-TEST", fixture("a4.pdf"), "{out}"}},
        {"value appended", {"--render-test=1", fixture("a4.pdf"), "{out}"}},
        {"single dash", {"-render-test", fixture("a4.pdf"), "{out}"}},
        {"trailing space", {"--render-test ", fixture("a4.pdf"), "{out}"}},
    };
    for (const auto& c : not_render) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("qiv-scan");
        const std::string out = (dir / "x.png").string();
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(fill(a, out));
        auto r = run_agent(args, dir.path());
        // Another mode ran: it fails here (no token, no display) and renders nothing.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.find("RENDER_OK"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(RenderTestMode, BrokenEngineBesideTheAgentIsNamedInTheError) {
    test::TempDir dir("qiv-render");
    const auto exe = dir / "qiv-print-agent";
    // The agent looks for its engine in its own folder, so a copy is run from a folder whose
    // content the test controls.
    fs::copy_file(agent(), exe);
    const auto broken = dir / QIV_ENGINE_FILE;
    std::ofstream(broken) << "not an ELF file";
    // A good copy in lib/ does not help: the file beside the agent is final.
    fs::create_directories(dir / "lib");
    fs::copy_file(test::built_engine_path(), dir / "lib" / QIV_ENGINE_FILE);
    const auto out = dir / "x.png";
    // The library path is removed so that the loader cannot find a working engine elsewhere by way
    // of the environment.
    auto r = test::run_process({exe.string(), "--render-test", fixture("a4.pdf"), out.string()},
                               {{"LD_LIBRARY_PATH", std::nullopt}}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    // The loader's own reason follows this prefix and differs between systems, so only the part
    // with the path is compared.
    const std::string want = "ERROR: gagal memuat pdfium dari " + broken.string() + ": ";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // The first newline has to be the last character, which leaves room for just one line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line only";
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace qiv
