#pragma once
// A page rendered straight through the engine, for comparison with what the
// agent produces: the document opened by path, white fill, flags 0x11.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/engine.hpp"
#include "pdf/render_pdf.hpp"
#include "platform/library.hpp"
#include "platform/process.hpp"

namespace qiv::test {

struct ReferencePage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

inline std::filesystem::path built_engine_path() {
    return platform::executable_path()->parent_path() / "lib" / QIV_ENGINE_FILE;
}

inline const PdfEngine& reference_engine() {
    static const PdfEngine engine = [] {
        auto lib = platform::load_library_file(built_engine_path());
        if (!lib) throw std::runtime_error("engine: " + lib.error());
        auto e = resolve_pdf_engine(lib.value());
        if (!e) throw std::runtime_error("engine: " + e.error());
        engine_call(e.value().FPDF_InitLibrary);
        return e.value();
    }();
    return engine;
}

inline ReferencePage reference_render(const std::filesystem::path& file, int index, bool with_form) {
    using namespace engine_abi;
    using FnLoadDocument = FPDF_DOCUMENT (*)(const char* path, FPDF_BYTESTRING password);
    const PdfEngine& e = reference_engine();
    auto load = platform::library_symbol(e.library, "FPDF_LoadDocument");
    if (!load) throw std::runtime_error(load.error());
    auto load_document = reinterpret_cast<FnLoadDocument>(load.value());

    FPDF_DOCUMENT doc = engine_call(load_document, file.c_str(), static_cast<const char*>(nullptr));
    if (!doc) throw std::runtime_error("reference: cannot open " + file.string());
    FPDF_FORMFILLINFO info{};
    info.version = 2;
    FPDF_FORMHANDLE form = with_form ? engine_call(e.FPDFDOC_InitFormFillEnvironment, doc, &info) : nullptr;
    FPDF_PAGE page = engine_call(e.FPDF_LoadPage, doc, index);
    const int w = page_pixels(engine_call(e.FPDF_GetPageWidthF, page));
    const int h = page_pixels(engine_call(e.FPDF_GetPageHeightF, page));
    FPDF_BITMAP bmp = engine_call(e.FPDFBitmap_CreateEx, w, h, FPDFBitmap_BGRA, nullptr, 0);
    engine_call(e.FPDFBitmap_FillRect, bmp, 0, 0, w, h, 0xFFFFFFFFUL);
    engine_call(e.FPDF_RenderPageBitmap, bmp, page, 0, 0, w, h, 0, 0x11);
    if (form) engine_call(e.FPDF_FFLDraw, form, bmp, page, 0, 0, w, h, 0, 0x11);
    ReferencePage out{w, h, {}};
    const auto* buf = static_cast<const std::uint8_t*>(engine_call(e.FPDFBitmap_GetBuffer, bmp));
    const int stride = engine_call(e.FPDFBitmap_GetStride, bmp);
    out.rgb.reserve(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) out.rgb.push_back(buf[y * stride + x * 4 + c]);
    engine_call(e.FPDFBitmap_Destroy, bmp);
    engine_call(e.FPDF_ClosePage, page);
    if (form) engine_call(e.FPDFDOC_ExitFormFillEnvironment, form);
    engine_call(e.FPDF_CloseDocument, doc);
    return out;
}

}  // namespace qiv::test
