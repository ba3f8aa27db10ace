#include "platform/library.hpp"

#include <dlfcn.h>

namespace qiv::platform {

namespace {

std::string last_dl_error(const char* fallback) {
    const char* e = dlerror();
    return e ? std::string(e) : std::string(fallback);
}

Result<Library> open(const char* name) {
    dlerror();
    // RTLD_NOW: a library with unresolvable dependencies fails here, not at
    // its first call.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) return Err{last_dl_error("dlopen failed")};
    return Library{h};
}

}  // namespace

Result<Library> load_library_file(const std::filesystem::path& path) {
    // dlopen searches only for names without a slash; keep a relative path
    // from turning into a search.
    std::string p = path.string();
    if (p.find('/') == std::string::npos) p = "./" + p;
    return open(p.c_str());
}

Result<Library> load_library_by_name(const std::string& file_name) {
    return open(file_name.c_str());
}

Result<void*> library_symbol(Library library, const char* name) {
    dlerror();
    void* sym = dlsym(library.native, name);
    if (!sym) return Err{last_dl_error("symbol not found")};
    return sym;
}

}  // namespace qiv::platform
