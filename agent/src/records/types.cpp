/*
 * Turns job statuses into their words and back through one table.
 */
#include "records/types.hpp"

#include <array>

namespace qiv {

namespace {
// The order must follow JobStatus: Printing is 2, so index 2 holds "printing".
constexpr std::array<std::string_view, 5> STATUS_WORDS = {"queued", "downloading", "printing", "done", "failed"};
}  // namespace

std::string_view job_status_word(JobStatus s) {
    const auto i = static_cast<std::size_t>(s);
    // A number outside the enum, say 7, reads as "failed".
    return i < STATUS_WORDS.size() ? STATUS_WORDS[i] : STATUS_WORDS[4];
}

std::optional<JobStatus> job_status_from_exact_word(std::string_view word) {
    for (std::size_t i = 0; i < STATUS_WORDS.size(); ++i)
        if (STATUS_WORDS[i] == word) return static_cast<JobStatus>(i);
    return std::nullopt;
}

}  // namespace qiv
