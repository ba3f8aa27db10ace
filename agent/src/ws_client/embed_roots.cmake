# Turns a PEM bundle into a C++ source holding its bytes, so the trusted roots
# are fixed when the agent is built. Usage: cmake -DIN=<pem> -DOUT=<cpp> -P embed_roots.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# One line per 32 bytes keeps the file readable by tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <cstddef>\n\nnamespace qiv::detail {\n"
"extern const unsigned char BUILTIN_ROOTS_PEM[] = {\n${bytes}0x00};\n"
"extern const std::size_t BUILTIN_ROOTS_PEM_SIZE = ${size};\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
