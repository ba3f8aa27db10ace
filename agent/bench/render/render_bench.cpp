// Rendering a 20-page A4 document at 200 dpi: through render_pdf against the
// engine called directly with the same flags and sizes (bitmaps discarded).
// Run by hand:
//   python3 agent/tests/data/pdf/make_fixtures.py --bench /dev/shm/qiv-bench
//   build/bin/render_bench /dev/shm/qiv-bench/a4_20.pdf
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "pdf/engine.hpp"
#include "pdf/render_pdf.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"

namespace {

// Set once by main before the benchmarks run. Benchmark functions receive only the State, so the
// path reaches both of them through this global.
std::string g_pdf;

// The page list is created and destroyed inside the loop, so freeing the page data is timed along
// with the rendering.
void BM_RenderPdf(benchmark::State& state) {
    for (auto _ : state) {
        auto pages = qiv::render_pdf(g_pdf);
        if (!pages) {
            state.SkipWithError(pages.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(pages.value().data());
    }
}

// Finding the library and resolving its functions stays outside the timed loop; each iteration
// covers opening the document, drawing every page and closing it again.
void BM_EngineFloor(benchmark::State& state) {
    using namespace qiv;
    using namespace qiv::engine_abi;
    // render_pdf has loaded and initialised the engine in this process already.
    auto lib = platform::load_library_file(platform::executable_path()->parent_path() / "lib" /
                                           QIV_ENGINE_FILE);
    auto e = resolve_pdf_engine(lib.value());
    const PdfEngine& pdf = e.value();
    using FnLoadDocument = FPDF_DOCUMENT (*)(const char*, const char*);
    // Looked up by name and cast, so the compiler cannot check the signature; FnLoadDocument has
    // to match the library's export.
    auto load_document =
        reinterpret_cast<FnLoadDocument>(platform::library_symbol(lib.value(), "FPDF_LoadDocument").value());
    for (auto _ : state) {
        FPDF_DOCUMENT doc = load_document(g_pdf.c_str(), nullptr);
        const int n = pdf.FPDF_GetPageCount(doc);
        for (int i = 0; i < n; ++i) {
            FPDF_PAGE page = pdf.FPDF_LoadPage(doc, i);
            const int w = page_pixels(pdf.FPDF_GetPageWidthF(page));
            const int h = page_pixels(pdf.FPDF_GetPageHeightF(page));
            // With a null buffer and stride 0 the engine allocates the pixels itself, and
            // FPDFBitmap_Destroy frees them.
            FPDF_BITMAP bmp = pdf.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
            // Rendering draws over what is already there, so the white fill supplies the paper
            // wherever the page paints nothing.
            pdf.FPDFBitmap_FillRect(bmp, 0, 0, w, h, 0xFFFFFFFFUL);
            pdf.FPDF_RenderPageBitmap(bmp, page, 0, 0, w, h, 0, 0x11);
            benchmark::DoNotOptimize(pdf.FPDFBitmap_GetBuffer(bmp));
            pdf.FPDFBitmap_Destroy(bmp);
            pdf.FPDF_ClosePage(page);
        }
        pdf.FPDF_CloseDocument(doc);
    }
}

BENCHMARK(BM_RenderPdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it recognises from argv, so "render_bench
    // --benchmark_filter=Floor a.pdf" goes from argc 3 to 2 and passes.
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_bench [benchmark flags] <a4_20.pdf>\n");
        return 2;
    }
    g_pdf = argv[1];
    // Loads the engine once before either benchmark runs.
    if (auto warm = qiv::render_pdf(g_pdf); !warm) {
        std::fprintf(stderr, "%s\n", warm.error().c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
