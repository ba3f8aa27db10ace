#include "main/fonts.hpp"

#include <imgui.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace qiv {

namespace {

// Latin-1 and General Punctuation ("…" U+2026, "—" U+2014). The atlas keeps a
// pointer to this array, so it must outlive every build.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0};

std::vector<char> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

UiFonts add_builtin(ImFontAtlas& atlas) {
    auto at = [&](float size) {
        ImFontConfig cfg;
        cfg.SizePixels = size;
        return atlas.AddFontDefault(&cfg);
    };
    UiFonts f;
    f.body = at(FONT_SIZE_BODY);
    f.title = at(FONT_SIZE_TITLE);
    f.subtitle = at(FONT_SIZE_SUBTITLE);
    f.small = at(FONT_SIZE_SMALL);
    atlas.Build();
    return f;
}

}  // namespace

std::filesystem::path default_ui_font_path() {
#ifdef _WIN32
    return "C:\\Windows\\Fonts\\segoeui.ttf";
#else
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
#endif
}

UiFonts load_ui_fonts(ImFontAtlas& atlas, const std::filesystem::path& file) {
    std::vector<char> data = read_whole(file);
    // A TrueType file starts with a 12-byte table directory; anything shorter is
    // not worth handing to the rasteriser.
    if (data.size() >= 12) {
        auto at = [&](float size) {
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;  // `data` outlives the build below
            return atlas.AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), size, &cfg, kGlyphRanges);
        };
        UiFonts f;
        f.body = at(FONT_SIZE_BODY);
        f.title = at(FONT_SIZE_TITLE);
        f.subtitle = at(FONT_SIZE_SUBTITLE);
        f.small = at(FONT_SIZE_SMALL);
        f.from_file = f.body && f.title && f.subtitle && f.small && atlas.Build();
        // The baked glyphs are all the window needs; drop the file's bytes.
        atlas.ClearInputData();
        if (f.from_file) return f;
        atlas.Clear();
    }
    return add_builtin(atlas);
}

}  // namespace qiv
