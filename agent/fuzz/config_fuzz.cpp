// The config.json reader on arbitrary file text. A readable file must be
// written and read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "main/config_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = qiv::parse_config(text);
    if (!cfg) return 0;
    auto again = qiv::parse_config(qiv::config_text(cfg.value()));
    if (!again || again.value() != cfg.value()) __builtin_trap();
    return 0;
}
