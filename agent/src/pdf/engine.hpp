#pragma once
// The loaded PDF engine: its library and every function the renderer calls.
#include <mutex>

#include "pdf/engine_abi.hpp"
#include "platform/library.hpp"
#include "util/result.hpp"

namespace qiv {

struct PdfEngine {
    platform::Library library;
    engine_abi::FnInitLibrary FPDF_InitLibrary = nullptr;
    engine_abi::FnLoadCustomDocument FPDF_LoadCustomDocument = nullptr;
    engine_abi::FnGetLastError FPDF_GetLastError = nullptr;
    engine_abi::FnInitFormFillEnvironment FPDFDOC_InitFormFillEnvironment = nullptr;
    engine_abi::FnGetFormType FPDF_GetFormType = nullptr;
    engine_abi::FnExitFormFillEnvironment FPDFDOC_ExitFormFillEnvironment = nullptr;
    engine_abi::FnGetPageCount FPDF_GetPageCount = nullptr;
    engine_abi::FnLoadPage FPDF_LoadPage = nullptr;
    engine_abi::FnGetPageSizeF FPDF_GetPageWidthF = nullptr;
    engine_abi::FnGetPageSizeF FPDF_GetPageHeightF = nullptr;
    engine_abi::FnBitmapCreateEx FPDFBitmap_CreateEx = nullptr;
    engine_abi::FnBitmapFillRect FPDFBitmap_FillRect = nullptr;
    engine_abi::FnRenderPageBitmap FPDF_RenderPageBitmap = nullptr;
    engine_abi::FnFFLDraw FPDF_FFLDraw = nullptr;
    engine_abi::FnBitmapGetInt FPDFBitmap_GetWidth = nullptr;
    engine_abi::FnBitmapGetInt FPDFBitmap_GetHeight = nullptr;
    engine_abi::FnBitmapGetBuffer FPDFBitmap_GetBuffer = nullptr;
    engine_abi::FnBitmapGetInt FPDFBitmap_GetStride = nullptr;
    engine_abi::FnBitmapDestroy FPDFBitmap_Destroy = nullptr;
    engine_abi::FnClosePage FPDF_ClosePage = nullptr;
    engine_abi::FnCloseDocument FPDF_CloseDocument = nullptr;
};

// Resolves every engine function from a loaded library; the error names the
// first function the library lacks, with the system's description.
Result<PdfEngine> resolve_pdf_engine(platform::Library library);

// The engine is not thread-safe: every single call into it is made while this
// lock is held, and nothing else happens while it is held. Taken after the
// render lock, never before it.
inline std::mutex ENGINE_LOCK;

template <class Fn, class... Args>
auto engine_call(Fn fn, Args... args) {
    std::lock_guard<std::mutex> hold(ENGINE_LOCK);
    return fn(args...);
}

}  // namespace qiv
