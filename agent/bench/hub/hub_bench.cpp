// Download streaming (throughput and the growth of peak memory while a large
// body is written) and the cost of one hub handshake, against loopback servers.
#include <sys/resource.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include "service/download.hpp"
#include "util/runtime.hpp"
#include "support/file_server.hpp"
#include "support/test_hub.hpp"
#include "ws_client/hub_connection.hpp"

namespace {

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Peak memory is measured before and after: a download that held the body
// would raise it by about the body's size.
void BM_DownloadStreaming(benchmark::State& state) {
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
    qiv::test::FileServer srv;
    qiv::test::FileReply big;
    big.generated_size = size;
    srv.route("/big", big);
    const auto path = std::filesystem::temp_directory_path() / ("qiv-bench-" + std::to_string(::getpid())) / "f.bin";
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto r = qiv::download_file(srv.url("/big"), "t", path);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
    std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_DownloadStreaming)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_HubHandshake(benchmark::State& state) {
    qiv::test::TestHub hub({.tls = state.range(0) != 0});
    auto rt = qiv::Runtime::create().value();
    qiv::ConnectOptions o;
    o.roots = std::make_shared<const qiv::TlsRoots>(qiv::TlsRoots::from_pem(hub.ca_pem()).value());
    qiv::Config cfg{"bench", hub.url(), "t", std::nullopt};
    for (auto _ : state) {
        auto r = rt->block_on(qiv::connect_hub(cfg, o));
        if (!r) state.SkipWithError("handshake failed");
    }
}
BENCHMARK(BM_HubHandshake)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
