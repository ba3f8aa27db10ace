# Writes a C++ source that holds the bytes of a file as a span, by default the
# icon PNG as APP_ICON_PNG.
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> [-DSYMBOL=<name> -DHEADER=<include>] -P app_icon_embed.cmake
if(NOT SYMBOL)
  set(SYMBOL APP_ICON_PNG)
endif()
if(NOT HEADER)
  set(HEADER main/app_icon.hpp)
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source_name} at build time; do not edit.
#include \"${HEADER}\"

namespace qiv {
namespace {
constexpr std::uint8_t embedded_bytes[${size}] = {
${bytes}
};
}  // namespace

constinit const std::span<const std::uint8_t> ${SYMBOL}{embedded_bytes, sizeof embedded_bytes};

}  // namespace qiv
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
