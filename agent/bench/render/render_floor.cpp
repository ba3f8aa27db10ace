// The floor for rendering: every page of a PDF straight through the engine at
// 200 dpi, white fill, flags 0x11, bitmaps thrown away. No copying, no checks
// beyond what keeps it from crashing.
//   render_floor <file.pdf>
#include <cstdio>

#include "pdf/engine.hpp"
#include "pdf/render_pdf.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    using namespace qiv;
    using namespace qiv::engine_abi;
    if (argc != 2) return 2;
    auto lib = platform::load_library_file(platform::executable_path()->parent_path() / "lib" /
                                           QIV_ENGINE_FILE);
    if (!lib) return 3;
    auto e = resolve_pdf_engine(lib.value());
    if (!e) return 3;
    const PdfEngine& pdf = e.value();
    using FnLoadDocument = FPDF_DOCUMENT (*)(const char*, const char*);
    auto load_document = reinterpret_cast<FnLoadDocument>(platform::library_symbol(lib.value(), "FPDF_LoadDocument").value());
    pdf.FPDF_InitLibrary();
    FPDF_DOCUMENT doc = load_document(argv[1], nullptr);
    if (!doc) return 4;
    const int n = pdf.FPDF_GetPageCount(doc);
    for (int i = 0; i < n; ++i) {
        FPDF_PAGE page = pdf.FPDF_LoadPage(doc, i);
        const int w = page_pixels(pdf.FPDF_GetPageWidthF(page));
        const int h = page_pixels(pdf.FPDF_GetPageHeightF(page));
        FPDF_BITMAP bmp = pdf.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, nullptr, 0);
        pdf.FPDFBitmap_FillRect(bmp, 0, 0, w, h, 0xFFFFFFFFUL);
        pdf.FPDF_RenderPageBitmap(bmp, page, 0, 0, w, h, 0, 0x11);
        pdf.FPDFBitmap_Destroy(bmp);
        pdf.FPDF_ClosePage(page);
    }
    pdf.FPDF_CloseDocument(doc);
    std::printf("%d pages\n", n);
    return 0;
}
