#pragma once
// The window's typefaces. The toolkit's built-in font has no "…" or "—", so the
// window loads a TrueType face that has Latin-1 and General Punctuation.
#include <filesystem>

struct ImFont;
struct ImFontAtlas;

namespace qiv {

// One face at the sizes the window uses. A "strong" text only changes colour,
// so there is no bold face.
struct UiFonts {
    ImFont* body = nullptr;      // default size: plain text, headings, buttons, edits
    ImFont* title = nullptr;     // 30: "QIV PRINT"
    ImFont* subtitle = nullptr;  // 14: the header's second line
    ImFont* small = nullptr;     // 12: log lines, the tray note, job errors
    bool from_file = false;      // false when the built-in font stands in
};

inline constexpr float FONT_SIZE_BODY = 15.0f;
inline constexpr float FONT_SIZE_TITLE = 30.0f;
inline constexpr float FONT_SIZE_SUBTITLE = 14.0f;
inline constexpr float FONT_SIZE_SMALL = 12.0f;

// The system's copy of the window face.
std::filesystem::path default_ui_font_path();

// Adds the four sizes to `atlas` and builds it (the body size first, so it is the
// atlas's default). When `file` cannot be read the toolkit's own font is used at
// the same sizes, so the window still opens.
UiFonts load_ui_fonts(ImFontAtlas& atlas, const std::filesystem::path& file = default_ui_font_path());

}  // namespace qiv
