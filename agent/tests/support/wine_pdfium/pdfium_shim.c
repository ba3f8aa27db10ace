/* A builtin pdfium.dll for Wine: each export takes the Windows x64 calling
 * convention and forwards to the Linux libpdfium.so beside this file. Windows
 * is LLP64 (unsigned long is 32 bits there, 64 here), so the file-access
 * struct is rebuilt in the Linux layout with a System V trampoline around the
 * caller's block reader. Every rebuilt struct lives until its Close/Exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windef.h>
#include <winbase.h>

/* Makes the compiler use the Windows register order (rcx, rdx, r8, r9) for the marked function or
   pointer. Unmarked ones keep System V (rdi, rsi, rdx, rcx, r8, r9), and a call between the two is
   converted at the call site. */
#define WIN_API __attribute__((ms_abi))

/* The caller's struct, as Windows lays it out. */
struct win_file_access {
    /* Four bytes of padding follow, so get_block sits at offset 8 as in the Linux struct. Passed
       on as it is, the engine would read that padding as the upper half of the length. */
    uint32_t file_len;
    int(WIN_API* get_block)(void* param, uint32_t position, unsigned char* buf, uint32_t size);
    void* param;
};

/* The engine's struct, as Linux lays it out. */
struct unix_file_access {
    unsigned long file_len;
    int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
    void* param;
};

/* One per open document, on the heap because the engine goes on reading blocks through `access`
   after the load has returned. */
struct file_hold {
    struct unix_file_access access; /* first: the engine's param points here */
    struct win_file_access caller;
    void* doc;
    struct file_hold* next;
};

/* The form-fill struct has the same offsets on both sides: an int, then
 * pointers, one more int among them. Slots are pointer-sized. */
enum { FORM_SLOTS = 51, FORM_VERSION_SLOT = 0, FORM_XFA_SLOT = 17 };

/* Slot i lies at byte 8 * i, 51 slots making 408 bytes. Slots 0 and 17 hold ints, so a nonzero
   value there is not a callback. */
struct form_hold {
    void* slots[FORM_SLOTS];
    void* form;
    struct form_hold* next;
};

/* Filled by load_engine while the DLL is being attached and only read afterwards, so calls through
   it take no lock. The pointers are plain System V ones. */
static struct {
    void (*InitLibrary)(void);
    void* (*LoadCustomDocument)(struct unix_file_access*, const char*);
    unsigned long (*GetLastError)(void);
    void* (*InitFormFillEnvironment)(void*, void*);
    int (*GetFormType)(void*);
    void (*ExitFormFillEnvironment)(void*);
    int (*GetPageCount)(void*);
    void* (*LoadPage)(void*, int);
    float (*GetPageWidthF)(void*);
    float (*GetPageHeightF)(void*);
    void* (*BitmapCreateEx)(int, int, int, void*, int);
    int (*BitmapFillRect)(void*, int, int, int, int, unsigned long);
    void (*RenderPageBitmap)(void*, void*, int, int, int, int, int, int);
    void (*FFLDraw)(void*, void*, void*, int, int, int, int, int, int);
    int (*BitmapGetWidth)(void*);
    int (*BitmapGetHeight)(void*);
    void* (*BitmapGetBuffer)(void*);
    int (*BitmapGetStride)(void*);
    void (*BitmapDestroy)(void*);
    void (*ClosePage)(void*);
    void (*CloseDocument)(void*);
} engine;

/* Guards both lists below. Engine calls are made outside it, so a slow block reader does not hold
   up other threads. */
static pthread_mutex_t holds_lock = PTHREAD_MUTEX_INITIALIZER;
static struct file_hold* files;
static struct form_hold* forms;

/* `slot` is the address of a function pointer in `engine`. Its bytes are copied because ISO C
   defines no conversion from void* to a function pointer. */
static int resolve(void* lib, const char* name, void* slot) {
    void* sym = dlsym(lib, name);
    if (!sym) {
        fprintf(stderr, "pdfium shim: %s missing from libpdfium.so\n", name);
        return 0;
    }
    memcpy(slot, &sym, sizeof sym);
    return 1;
}

static int load_engine(void) {
    Dl_info self;
    /* Looking up an address inside this function yields the path of the library that holds it,
       wherever that was loaded from. */
    if (!dladdr((void*)&load_engine, &self) || !self.dli_fname) return 0;
    char dir[4096];
    /* dirname may change its argument, so it gets a copy and not the loader's own string. At most
       4095 characters plus the 13 of "/libpdfium.so" fit into `path`. */
    snprintf(dir, sizeof dir, "%s", self.dli_fname);
    char path[4200];
    snprintf(path, sizeof path, "%s/libpdfium.so", dirname(dir));
    /* RTLD_NOW makes an unresolved function fail here and not in the middle of a later call. The
       handle stays open because the pointers in `engine` lead into this library. */
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "pdfium shim: %s\n", dlerror());
        return 0;
    }
    /* The chain stops at the first missing name: that one is reported, the slots after it stay
       null and the attach fails. */
    return resolve(lib, "FPDF_InitLibrary", &engine.InitLibrary) &&
           resolve(lib, "FPDF_LoadCustomDocument", &engine.LoadCustomDocument) &&
           resolve(lib, "FPDF_GetLastError", &engine.GetLastError) &&
           resolve(lib, "FPDFDOC_InitFormFillEnvironment", &engine.InitFormFillEnvironment) &&
           resolve(lib, "FPDF_GetFormType", &engine.GetFormType) &&
           resolve(lib, "FPDFDOC_ExitFormFillEnvironment", &engine.ExitFormFillEnvironment) &&
           resolve(lib, "FPDF_GetPageCount", &engine.GetPageCount) &&
           resolve(lib, "FPDF_LoadPage", &engine.LoadPage) &&
           resolve(lib, "FPDF_GetPageWidthF", &engine.GetPageWidthF) &&
           resolve(lib, "FPDF_GetPageHeightF", &engine.GetPageHeightF) &&
           resolve(lib, "FPDFBitmap_CreateEx", &engine.BitmapCreateEx) &&
           resolve(lib, "FPDFBitmap_FillRect", &engine.BitmapFillRect) &&
           resolve(lib, "FPDF_RenderPageBitmap", &engine.RenderPageBitmap) &&
           resolve(lib, "FPDF_FFLDraw", &engine.FFLDraw) &&
           resolve(lib, "FPDFBitmap_GetWidth", &engine.BitmapGetWidth) &&
           resolve(lib, "FPDFBitmap_GetHeight", &engine.BitmapGetHeight) &&
           resolve(lib, "FPDFBitmap_GetBuffer", &engine.BitmapGetBuffer) &&
           resolve(lib, "FPDFBitmap_GetStride", &engine.BitmapGetStride) &&
           resolve(lib, "FPDFBitmap_Destroy", &engine.BitmapDestroy) &&
           resolve(lib, "FPDF_ClosePage", &engine.ClosePage) &&
           resolve(lib, "FPDF_CloseDocument", &engine.CloseDocument);
}

/* A library that cannot reach the engine fails its load (error 1114). */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) return load_engine() ? TRUE : FALSE;
    return TRUE;
}

/* Positions and sizes past 32 bits cannot be said to the caller: a failed read. */
static int unix_get_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
    struct file_hold* h = param;
    /* Cut to 32 bits, position 4294967296 would become 0 and deliver the start of the file as if
       it were the wanted block. */
    if (position > UINT32_MAX || size > UINT32_MAX) return 0;
    return h->caller.get_block(h->caller.param, (uint32_t)position, buf, (uint32_t)size);
}

WIN_API void shim_InitLibrary(void) { engine.InitLibrary(); }

WIN_API void* shim_LoadCustomDocument(struct win_file_access* access, const char* password) {
    struct file_hold* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    /* The caller's struct is copied and need not outlive this call, but what its `param` points to
       must stay valid until the document is closed. */
    h->caller = *access;
    h->access.file_len = access->file_len;
    h->access.get_block = unix_get_block;
    h->access.param = h;
    /* The engine already reads blocks during this call, so the hold must be complete before it,
       except for `doc`. */
    void* doc = engine.LoadCustomDocument(&h->access, password);
    /* Without a document no close will follow, so the hold is freed here; it is not in the list
       yet. */
    if (!doc) {
        free(h);
        return NULL;
    }
    h->doc = doc;
    pthread_mutex_lock(&holds_lock);
    h->next = files;
    files = h;
    pthread_mutex_unlock(&holds_lock);
    return doc;
}

/* The Windows caller expects a 32-bit unsigned long, so the engine's 64-bit value is narrowed. */
WIN_API uint32_t shim_GetLastError(void) { return (uint32_t)engine.GetLastError(); }

/* The agent sets no callback. One given here would be an ms_abi pointer that
 * the engine would call as System V, so the environment is refused instead. */
WIN_API void* shim_InitFormFillEnvironment(void* doc, void** info) {
    struct form_hold* h = calloc(1, sizeof *h);
    if (!h) return NULL;
    /* Reads all 408 bytes whatever version the caller states, so `info` must be at least that
       large. */
    memcpy(h->slots, info, sizeof h->slots);
    for (int i = 0; i < FORM_SLOTS; ++i) {
        if (i != FORM_VERSION_SLOT && i != FORM_XFA_SLOT && h->slots[i]) {
            fprintf(stderr, "pdfium shim: form-fill callback %d is not forwarded\n", i);
            free(h);
            return NULL;
        }
    }
    /* The engine keeps the address it is given, which is why it gets the hold's copy and not the
       caller's struct. */
    void* form = engine.InitFormFillEnvironment(doc, h->slots);
    if (!form) {
        free(h);
        return NULL;
    }
    h->form = form;
    pthread_mutex_lock(&holds_lock);
    h->next = forms;
    forms = h;
    pthread_mutex_unlock(&holds_lock);
    return form;
}

WIN_API int shim_GetFormType(void* doc) { return engine.GetFormType(doc); }

WIN_API void shim_ExitFormFillEnvironment(void* form) {
    /* The engine goes first, since it may still use the slots while it tears the environment down. */
    engine.ExitFormFillEnvironment(form);
    pthread_mutex_lock(&holds_lock);
    /* `p` points at the link itself, so the head needs no case of its own: in A, B, C, removing B
       writes C into A's `next`. A form that is not listed leaves the list as it is. */
    for (struct form_hold** p = &forms; *p; p = &(*p)->next) {
        if ((*p)->form == form) {
            struct form_hold* gone = *p;
            *p = gone->next;
            /* The loop must end here, as its step would go on from the list after the entry has
               been taken out. */
            free(gone);
            break;
        }
    }
    pthread_mutex_unlock(&holds_lock);
}

WIN_API int shim_GetPageCount(void* doc) { return engine.GetPageCount(doc); }
WIN_API void* shim_LoadPage(void* doc, int index) { return engine.LoadPage(doc, index); }
WIN_API float shim_GetPageWidthF(void* page) { return engine.GetPageWidthF(page); }
WIN_API float shim_GetPageHeightF(void* page) { return engine.GetPageHeightF(page); }

/* Both sides share one address space, so a pixel buffer of the caller is passed on as it is and
   must outlive the bitmap. */
WIN_API void* shim_BitmapCreateEx(int width, int height, int format, void* first_scan, int stride) {
    return engine.BitmapCreateEx(width, height, format, first_scan, stride);
}

/* The color widens from 32 to 64 bits without sign: 0xFFFFFFFF stays 0x00000000FFFFFFFF. */
WIN_API int shim_BitmapFillRect(void* bitmap, int left, int top, int width, int height, uint32_t color) {
    return engine.BitmapFillRect(bitmap, left, top, width, height, color);
}

/* Windows passes four of these eight arguments in registers and System V six; the compiler moves
   the rest between stack and registers. */
WIN_API void shim_RenderPageBitmap(void* bitmap, void* page, int x, int y, int w, int h, int rotate, int flags) {
    engine.RenderPageBitmap(bitmap, page, x, y, w, h, rotate, flags);
}

WIN_API void shim_FFLDraw(void* form, void* bitmap, void* page, int x, int y, int w, int h, int rotate, int flags) {
    engine.FFLDraw(form, bitmap, page, x, y, w, h, rotate, flags);
}

WIN_API int shim_BitmapGetWidth(void* bitmap) { return engine.BitmapGetWidth(bitmap); }
WIN_API int shim_BitmapGetHeight(void* bitmap) { return engine.BitmapGetHeight(bitmap); }
/* The pointer leads into the bitmap's own pixels, so it must not be used after the bitmap is
   destroyed. */
WIN_API void* shim_BitmapGetBuffer(void* bitmap) { return engine.BitmapGetBuffer(bitmap); }
WIN_API int shim_BitmapGetStride(void* bitmap) { return engine.BitmapGetStride(bitmap); }
WIN_API void shim_BitmapDestroy(void* bitmap) { engine.BitmapDestroy(bitmap); }
WIN_API void shim_ClosePage(void* page) { engine.ClosePage(page); }

/* The engine closes the document while its hold still exists, because closing may still reach the
   file access. The hold is then found by the pointer that the load returned. */
WIN_API void shim_CloseDocument(void* doc) {
    engine.CloseDocument(doc);
    pthread_mutex_lock(&holds_lock);
    for (struct file_hold** p = &files; *p; p = &(*p)->next) {
        if ((*p)->doc == doc) {
            struct file_hold* gone = *p;
            *p = gone->next;
            free(gone);
            break;
        }
    }
    pthread_mutex_unlock(&holds_lock);
}
