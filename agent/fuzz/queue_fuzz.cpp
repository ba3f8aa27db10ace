// The queue.json reader on arbitrary file text, from memory and streamed. A
// readable list must be written and read back to the same jobs.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "service/queue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto jobs = qiv::parse_queue(text);
    // The file reader streams; it must give the same verdict and jobs.
    std::istringstream in{std::string(text)};
    auto streamed = qiv::parse_queue(in);
    if (streamed.has_value() != jobs.has_value()) __builtin_trap();
    if (!jobs) return 0;
    if (streamed.value() != jobs.value()) __builtin_trap();
    auto again = qiv::parse_queue(qiv::queue_text(jobs.value()));
    if (!again || again.value() != jobs.value()) __builtin_trap();
    return 0;
}
