#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/rgb_page.hpp"
#include "util/result.hpp"

namespace qiv {

inline constexpr int RENDER_DPI = 200;
inline constexpr int PDF_PAGE_LIMIT = 100;
// A render that ran out of memory outside the pages themselves (a page that
// finds no memory gets its own "gagal render halaman {}: memori habis …").
inline constexpr std::string_view RENDER_OUT_OF_MEMORY = "memori habis saat render PDF";

// Renders every page of the PDF file at `path` at RENDER_DPI on white, with
// annotations and form fields, as pages in document order (1 to
// PDF_PAGE_LIMIT of them), or gives one error text and no pages; running out
// of memory is such a text too. Loads the engine on the first call of the
// process. Blocks its thread; renders are one at a time in the process (the
// render lock), so it may be called from any thread, also one that holds the
// print lock. Any other fault escaping a render marks the render lock broken:
// every later call then fails with "render PDF sedang terkunci (poisoned)".
Result<std::vector<RgbPage>> render_pdf(const std::filesystem::path& path);

// "gagal membaca halaman {}: {}" for the 0-based page `index`.
std::string page_read_error_msg(std::size_t index, std::string_view engine_error);
// "gagal render halaman {}: {}" for the 0-based page `index`.
std::string page_render_error_msg(std::size_t index, std::string_view engine_error);

// Pixels along a page side of `points` at RENDER_DPI: round(points * 200 / 72)
// in 32-bit float (halves away from zero), saturated to a signed 32-bit
// integer (NaN gives 0), then at least 1.
std::int32_t page_pixels(float points);

}  // namespace qiv
