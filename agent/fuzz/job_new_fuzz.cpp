// The job announcement reader on arbitrary frame text. A readable announcement,
// written back in array form, must read back equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json_writer.hpp"
#include "records/messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto job = qiv::parse_job_new(text);
    if (!job) return 0;
    std::string arr = "[";
    qiv::append_json_string(arr, job->job_id);
    arr += ',';
    qiv::append_json_string(arr, job->file_name);
    arr += ',';
    qiv::append_json_string(arr, job->file_type);
    arr += ',';
    qiv::append_json_opt_string(arr, job->printer_id ? &*job->printer_id : nullptr);
    arr += ',' + std::to_string(job->copies) + ',';
    qiv::append_json_string(arr, job->download_path);
    arr += ']';
    auto again = qiv::parse_job_new(arr);
    if (!again || *again != *job) __builtin_trap();
    return 0;
}
