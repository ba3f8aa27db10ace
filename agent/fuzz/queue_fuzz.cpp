// The queue.json reader on arbitrary file text. A readable list must be written
// and read back to the same jobs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/queue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto jobs = qiv::parse_queue(text);
    if (!jobs) return 0;
    auto again = qiv::parse_queue(qiv::queue_text(jobs.value()));
    if (!again || again.value() != jobs.value()) __builtin_trap();
    return 0;
}
