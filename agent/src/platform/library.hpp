#pragma once
// Run-time loading of shared libraries. A loaded library is never unloaded:
// code resolved from it stays valid for the life of the process.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace qiv::platform {

struct Library {
    void* native = nullptr;
};

// Loads exactly the file at `path`; no other place is searched. The error is
// the system's description of why the file could not be loaded.
Result<Library> load_library_file(const std::filesystem::path& path);

// Loads a library by its bare file name through the system's own library search.
Result<Library> load_library_by_name(const std::string& file_name);

// Address of the exported symbol `name`, or the system's description of why it
// cannot be resolved.
Result<void*> library_symbol(Library library, const char* name);

}  // namespace qiv::platform
