#pragma once
// The card style in the design's own numbers, written out here instead of taken
// from the code's constants, so a wrong constant fails the tests rather than
// agreeing with itself.
#include <cstdint>

namespace qiv::test {

struct Rgb {
    std::uint8_t r, g, b;
    // 0xRRGGBB, as a screenshot pixel reads.
    constexpr std::uint32_t hex() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
    // The toolkit's packed colour (alpha 255).
    constexpr std::uint32_t packed() const {
        return 0xFF000000u | (std::uint32_t{b} << 16) | (std::uint32_t{g} << 8) | r;
    }
};

struct CardStyleNumbers {
    Rgb ink, accent, page, card, alert, pending, online;
    int card_margin, card_border, card_shadow, card_gap;
    int badge_margin_x, badge_margin_y, badge_border;
    int accent_border, small_space;
    int title_size, subtitle_size, small_size;
};

inline constexpr CardStyleNumbers STYLE{
    .ink = {17, 17, 17},
    .accent = {255, 208, 47},
    .page = {255, 246, 229},
    .card = {255, 255, 255},
    .alert = {255, 90, 90},
    .pending = {77, 150, 255},
    .online = {46, 204, 113},
    .card_margin = 14,
    .card_border = 3,
    .card_shadow = 6,
    .card_gap = 14,
    .badge_margin_x = 8,
    .badge_margin_y = 3,
    .badge_border = 2,
    .accent_border = 3,
    .small_space = 6,
    .title_size = 30,
    .subtitle_size = 14,
    .small_size = 12,
};

}  // namespace qiv::test
