#pragma once
// JPEG and PNG files decoded to 8-bit RGB, within an allocation limit.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/result.hpp"

namespace qiv {

inline constexpr std::size_t IMAGE_ALLOC_LIMIT = 536870912;  // 512 MiB

enum class ImageKind { Jpeg, Png };

struct RgbImage {
    std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes per pixel
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// Decodes the file as the given kind (its content does not choose the
// decoder). Grey becomes red = green = blue, alpha is dropped without
// blending, 16-bit samples become (v + 128) / 257, palettes and bit depths
// below 8 are expanded. An image whose decoded pixels need more than `limit`
// bytes is refused. The error is the decoder's description, in English.
Result<RgbImage> decode_image(const std::filesystem::path& file, ImageKind kind,
                              std::size_t limit = IMAGE_ALLOC_LIMIT);

}  // namespace qiv
