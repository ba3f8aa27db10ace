// A process killed at any moment while saving leaves a queue.json that reads
// back whole: the old list or the new one, never a damaged file.
#include <gtest/gtest.h>

#include <random>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/atomic_file.hpp"
#include "service/queue.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

// Lists of different lengths, so a torn write could not pass for a whole one.
std::vector<PrintJob> list_of(std::size_t n) {
    std::vector<PrintJob> jobs;
    for (std::size_t i = 0; i < n; ++i) {
        PrintJob j;
        j.id = "job-" + std::to_string(n) + "-" + std::to_string(i);
        j.file_name = "berkas \"" + std::to_string(i) + "\".pdf";
        j.file_type = "pdf";
        j.copies = static_cast<std::uint32_t>(i + 1);
        j.download_path = "/api/files/" + std::to_string(i);
        j.status = static_cast<JobStatus>(i % 5);
        if (j.status == JobStatus::Failed) j.error = std::string(200, 'e');
        jobs.push_back(std::move(j));
    }
    return jobs;
}

TEST(QueueCrash, KilledWhileSavingLeavesAWholeFile) {
    test::TempDir dir;
    const auto path = dir / "queue.json";
    const std::vector<std::size_t> sizes = {1, 300, 2000};
    ASSERT_TRUE(save_queue(Queue{list_of(sizes[0]), path}));

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 30000);
    constexpr int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::size_t k = 0;; ++k) (void)save_queue(Queue{list_of(sizes[k % sizes.size()]), path});
        }
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        auto back = load_queue(path);
        ASSERT_TRUE(back) << "round " << round << ": " << back.error();
        const std::size_t n = back.value().size();
        ASSERT_TRUE(n == sizes[0] || n == sizes[1] || n == sizes[2]) << n;
        ASSERT_EQ(back.value(), list_of(n)) << "round " << round;
    }
    // At most the one temporary file of an interrupted save is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_LE(entries, 2u);
}

}  // namespace
}  // namespace qiv
