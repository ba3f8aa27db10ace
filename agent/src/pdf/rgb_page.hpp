#pragma once
#include <cstdint>
#include <vector>

namespace qiv {

// One page bitmap: 8-bit RGB, rows top to bottom, each row exactly width * 3
// bytes; data.size() == width * height * 3 always holds.
struct RgbPage {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace qiv
