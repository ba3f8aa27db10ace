#pragma once
// The slice of the PDFium C interface that the renderer uses, declared from the
// engine's documented ABI. Only what the agent calls is here.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define QIV_ENGINE_CALL __stdcall
#else
#define QIV_ENGINE_CALL
#endif

namespace qiv::engine_abi {

extern "C" {

using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_FORMHANDLE = struct fpdf_form_handle_t__*;
using FPDF_BOOL = int;
// `unsigned long` exactly as the engine's own header has it: 32 bits on Windows
// (LLP64), 64 on Linux (LP64), so each system's library gets the width it was
// built with. A fixed-width type would be wrong on one of the two.
using FPDF_DWORD = unsigned long;
using FPDF_BYTESTRING = const char*;

// Custom file access: the engine asks for blocks of the file through m_GetBlock.
// On Windows the length, position and size are 32 bits, as FPDF_DWORD.
struct FPDF_FILEACCESS {
    unsigned long m_FileLen;
    int(QIV_ENGINE_CALL* m_GetBlock)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
    void* m_Param;
};

// Form-fill environment description, version 2. Every callback stays null; the
// members are listed so that the struct has the size and layout the engine reads.
struct FPDF_FORMFILLINFO {
    int version;
    void* Release;
    void* FFI_Invalidate;
    void* FFI_OutputSelectedRect;
    void* FFI_SetCursor;
    void* FFI_SetTimer;
    void* FFI_KillTimer;
    void* FFI_GetLocalTime;
    void* FFI_OnChange;
    void* FFI_GetPage;
    void* FFI_GetCurrentPage;
    void* FFI_GetRotation;
    void* FFI_ExecuteNamedAction;
    void* FFI_SetTextFieldFocus;
    void* FFI_DoURIAction;
    void* FFI_DoGoToAction;
    void* m_pJsPlatform;
    // Version 2 members.
    FPDF_BOOL xfa_disabled;
    void* FFI_DisplayCaret;
    void* FFI_GetCurrentPageIndex;
    void* FFI_SetCurrentPage;
    void* FFI_GotoURL;
    void* FFI_GetPageViewRect;
    void* FFI_PageEvent;
    void* FFI_PopupMenu;
    void* FFI_OpenFile;
    void* FFI_EmailTo;
    void* FFI_UploadTo;
    void* FFI_GetPlatform;
    void* FFI_GetLanguage;
    void* FFI_DownloadFromURL;
    void* FFI_PostRequestURL;
    void* FFI_PutRequestURL;
    void* FFI_OnFocusChange;
    void* FFI_DoURIActionWithKeyboardModifier;
    // Newer engines append version-2 members here; keep them null too.
    void* reserved_tail[16];
};

using FnInitLibrary = void(QIV_ENGINE_CALL*)();
using FnLoadCustomDocument = FPDF_DOCUMENT(QIV_ENGINE_CALL*)(FPDF_FILEACCESS* file, FPDF_BYTESTRING password);
using FnGetLastError = unsigned long(QIV_ENGINE_CALL*)();
using FnInitFormFillEnvironment = FPDF_FORMHANDLE(QIV_ENGINE_CALL*)(FPDF_DOCUMENT doc, FPDF_FORMFILLINFO* info);
using FnGetFormType = int(QIV_ENGINE_CALL*)(FPDF_DOCUMENT doc);
using FnExitFormFillEnvironment = void(QIV_ENGINE_CALL*)(FPDF_FORMHANDLE form);
using FnGetPageCount = int(QIV_ENGINE_CALL*)(FPDF_DOCUMENT doc);
using FnLoadPage = FPDF_PAGE(QIV_ENGINE_CALL*)(FPDF_DOCUMENT doc, int index);
using FnGetPageSizeF = float(QIV_ENGINE_CALL*)(FPDF_PAGE page);
using FnBitmapCreateEx = FPDF_BITMAP(QIV_ENGINE_CALL*)(int width, int height, int format, void* first_scan, int stride);
// Older engines return nothing here; the result is never read.
using FnBitmapFillRect = FPDF_BOOL(QIV_ENGINE_CALL*)(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                                                     FPDF_DWORD color);
using FnRenderPageBitmap = void(QIV_ENGINE_CALL*)(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                                  int size_x, int size_y, int rotate, int flags);
using FnFFLDraw = void(QIV_ENGINE_CALL*)(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                         int start_y, int size_x, int size_y, int rotate, int flags);
using FnBitmapGetInt = int(QIV_ENGINE_CALL*)(FPDF_BITMAP bitmap);
using FnBitmapGetBuffer = void*(QIV_ENGINE_CALL*)(FPDF_BITMAP bitmap);
using FnBitmapDestroy = void(QIV_ENGINE_CALL*)(FPDF_BITMAP bitmap);
using FnClosePage = void(QIV_ENGINE_CALL*)(FPDF_PAGE page);
using FnCloseDocument = void(QIV_ENGINE_CALL*)(FPDF_DOCUMENT doc);

}  // extern "C"

inline constexpr unsigned long FPDF_ERR_SUCCESS = 0;
inline constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
inline constexpr unsigned long FPDF_ERR_FILE = 2;
inline constexpr unsigned long FPDF_ERR_FORMAT = 3;
inline constexpr unsigned long FPDF_ERR_PASSWORD = 4;
inline constexpr unsigned long FPDF_ERR_SECURITY = 5;
inline constexpr unsigned long FPDF_ERR_PAGE = 6;

inline constexpr int FORMTYPE_NONE = 0;
inline constexpr int FPDFBitmap_BGRA = 4;
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FPDF_REVERSE_BYTE_ORDER = 0x10;

}  // namespace qiv::engine_abi

// The layouts the engine reads, on either data model.
static_assert(sizeof(qiv::engine_abi::FPDF_FILEACCESS) == 3 * sizeof(void*));
static_assert(offsetof(qiv::engine_abi::FPDF_FORMFILLINFO, xfa_disabled) == 17 * sizeof(void*));
