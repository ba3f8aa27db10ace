/*
 * Reads one environment variable, giving nothing both when it is unset and when its bytes are not
 * valid UTF-8.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "util/utf8.hpp"

namespace qiv::platform {

std::optional<std::string> environment_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    std::string out(v);
    if (!valid_utf8(out)) return std::nullopt;
    return out;
}

}  // namespace qiv::platform
