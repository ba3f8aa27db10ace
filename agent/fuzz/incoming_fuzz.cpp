// The envelope reader on arbitrary frame text. A readable frame must survive a
// write and read of its job id unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto in = qiv::parse_incoming(text);
    if (!in || !in->job_id) return 0;
    auto again = qiv::parse_incoming(qiv::job_accept_message(*in->job_id));
    if (!again || again->type != "job_accept" || again->job_id != in->job_id) __builtin_trap();
    return 0;
}
