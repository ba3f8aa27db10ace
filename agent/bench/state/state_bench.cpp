// Saving and loading the job list.
//
//   cmake --build build-C --target state_bench
//   build-C/bin/state_bench [--benchmark_repetitions=5 --benchmark_report_aggregates_only=true]
//
// The files go to QIV_BENCH_DIR when it is set (it must lie on the disk to be
// measured), else to the system's temporary folder.
//
// BM_SaveVsFloor/N times save_queue of N jobs against the floor: the same
// bytes, prepared beforehand, written with one write() to a temporary file in
// the same folder, fsync, rename and the folder's fsync (what save_queue does
// besides building the text), alternately in the same run.
// BM_LoadQueue reads the 100,000-job file; peak_heap is the most memory held at
// once during one load, above what was held before it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "service/atomic_file.hpp"
#include "service/queue.hpp"

namespace {

// Heap accounting for the peak-memory figure.
std::atomic<std::size_t> g_heap_now{0};
std::atomic<std::size_t> g_heap_peak{0};

void note_alloc(void* p) {
    if (!p) return;
    const std::size_t now = g_heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// The replaced operator new takes its memory from malloc, so free is the match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    note_alloc(p);
    return p;
}
void operator delete(void* p) noexcept {
    if (p) g_heap_now.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

std::filesystem::path bench_dir() {
    const char* env = std::getenv("QIV_BENCH_DIR");
    auto dir = (env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path()) /
               ("qiv-state-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Jobs as the hub sends them: uuid ids, ordinary names, most done, some failed.
std::vector<qiv::PrintJob> make_jobs(std::size_t n) {
    std::vector<qiv::PrintJob> jobs;
    jobs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        qiv::PrintJob j;
        char id[40];
        std::snprintf(id, sizeof id, "%08zx-4f2a-4c1b-9e3d-%012zx", i * 2654435761u % 0xffffffffu, i);
        j.id = id;
        j.file_name = "Faktur penjualan " + std::to_string(i) + " (toko).pdf";
        j.file_type = "pdf";
        if (i % 3 == 0) j.printer_id = "EPSON L3210 Series";
        j.copies = static_cast<std::uint32_t>(1 + i % 3);
        j.download_path = "/api/agent/jobs/" + j.id + "/file";
        j.local_path = "tmp/files/" + j.id + "-Faktur_penjualan.pdf";
        j.status = i % 20 == 0 ? qiv::JobStatus::Failed : qiv::JobStatus::Done;
        if (j.status == qiv::JobStatus::Failed) j.error = "download gagal: HTTP 404";
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// The floor: the prepared bytes, one write(), then the same flush and renames as a save.
bool floor_write(const std::filesystem::path& dir, const std::filesystem::path& path,
                 const std::filesystem::path& tmp, const std::string& bytes) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) return false;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
    return true;
}

// Each iteration saves with save_queue and then writes the floor, so both see
// the same disk and machine load; the reported time is the save's, and the
// counters give both means and their ratio.
void BM_SaveVsFloor(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const auto dir = bench_dir();
    const qiv::Queue q{make_jobs(static_cast<std::size_t>(state.range(0))), dir / "queue.json"};
    const auto floor_path = dir / "floor.json";
    const auto floor_tmp = qiv::temporary_path_for(floor_path);
    const std::string bytes = qiv::queue_text(q.jobs);
    double save_s = 0, floor_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        if (!qiv::save_queue(q)) state.SkipWithError("save failed");
        const auto t1 = clock::now();
        if (!floor_write(dir, floor_path, floor_tmp, bytes)) state.SkipWithError("floor failed");
        const auto t2 = clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        save_s += s;
        floor_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(s);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = save_s / n * 1e3;
    state.counters["floor_ms"] = floor_s / n * 1e3;
    state.counters["ratio"] = save_s / floor_s;
    state.counters["bytes"] = static_cast<double>(bytes.size());
    std::filesystem::remove_all(dir);
}

void BM_QueueText(benchmark::State& state) {
    const auto jobs = make_jobs(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(qiv::queue_text(jobs));
}

void BM_LoadQueue(benchmark::State& state) {
    const auto dir = bench_dir();
    const qiv::Queue q{make_jobs(static_cast<std::size_t>(state.range(0))), dir / "queue.json"};
    if (!qiv::save_queue(q)) state.SkipWithError("save failed");
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_heap_now.load();
        g_heap_peak.store(before);
        auto jobs = qiv::load_queue(q.path);
        peak = std::max(peak, g_heap_peak.load() - before);
        if (!jobs || jobs.value().size() != q.jobs.size()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(jobs);
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(q.path)) / (1024.0 * 1024.0);
    std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_SaveVsFloor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_QueueText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadQueue)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
