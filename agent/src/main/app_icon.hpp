#pragma once
// The agent's picture, built into the executable: the window icon and the
// notification-area icon. 256 x 256, 8-bit RGBA PNG (made by
// agent/tools/make_app_icon.cpp, embedded from app_icon.png at build time).
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace qiv {

extern const std::span<const std::uint8_t> APP_ICON_PNG;

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // 4 bytes a pixel, rows top to bottom
};

// Decodes a picture whose format is recognised from its own signature (PNG is
// the one known) into 8-bit RGBA. The error is the decoder's text.
Result<RgbaImage> decode_rgba(std::span<const std::uint8_t> bytes);

}  // namespace qiv
