#pragma once
// Prints one downloaded job file on one printer, one print at a time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/printer_dc.hpp"
#include "util/poison_lock.hpp"
#include "util/result.hpp"

namespace qiv {

struct PrintFileRequest {
    std::string printer_name;
    std::filesystem::path file_path;
    std::uint32_t copies = 1;
};

// Held for the whole of one print; broken for the rest of the process when a
// fault escapes a print while holding it.
extern PoisonMutex<> PRINT_LOCK;

// The lower-case (A–Z only) text after the last "." of the file name; none for
// a name without one, a name whose only "." leads it, "..", no file name, an
// extension that is not UTF-8, or an empty extension.
std::optional<std::string> file_extension(const std::filesystem::path& path);

// Decides the file's kind from its extension (or, without one, from a leading
// "%PDF"), renders or decodes it and prints every page `copies` times. Blocks
// for the whole print; run it on the blocking pool. Running out of memory is
// an error text like any other; any other fault escapes to the caller and
// breaks PRINT_LOCK.
Status print_file(const PrintFileRequest& request);
// The same through a given printer interface.
Status print_file(platform::PrinterApi& api, const PrintFileRequest& request);

}  // namespace qiv
