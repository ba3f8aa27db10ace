# Writes a C++ source that holds the bytes of the icon PNG as APP_ICON_PNG.
#   cmake -DINPUT=<png> -DOUTPUT=<cpp> -P app_icon_embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from app_icon.png at build time; do not edit.
#include \"main/app_icon.hpp\"

namespace qiv {
namespace {
constexpr std::uint8_t icon_bytes[${size}] = {
${bytes}
};
}  // namespace

constinit const std::span<const std::uint8_t> APP_ICON_PNG{icon_bytes, sizeof icon_bytes};

}  // namespace qiv
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
