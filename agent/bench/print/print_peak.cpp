// Peak resident memory of one print as the print worker makes it: a PDF
// through print_file onto a PWG queue of a private cupsd printing at `dpi`
// (150 when not given). Run by hand:
//   python3 agent/tests/data/pdf/make_fixtures.py --bench /dev/shm/qiv-bench
//   build/bin/print_peak /dev/shm/qiv-bench/a4_100.pdf [dpi]
// The scheduler runs in its own process, so only the agent's side is counted.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "platform/memory.hpp"
#include "print_engine/print_worker.hpp"
#include "support/cupsd.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: print_peak <file.pdf> [dpi]\n");
        return 2;
    }
    const std::string dpi = argc == 3 ? argv[2] : "150";
    // As the agent does at start.
    qiv::platform::return_large_blocks_to_system();
    std::string why;
    qiv::test::PrivateCupsd* cupsd = qiv::test::shared_cupsd(&why);
    if (!cupsd) {
        std::fprintf(stderr, "cupsd: %s\n", why.c_str());
        return 1;
    }
    const std::string queue = "qiv_peak_" + dpi + "dpi";
    if (!cupsd->add_pwg_queue(queue, "/dev/null") ||
        !cupsd->run_tool({"lpadmin", "-p", queue, "-o", "Resolution=" + dpi + "dpi"})) {
        std::fprintf(stderr, "cannot make a queue at %s dpi\n", dpi.c_str());
        return 1;
    }
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const qiv::Status st = qiv::print_file(qiv::PrintFileRequest{queue, argv[1], 1});
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    if (!st) {
        std::fprintf(stderr, "print failed: %s\n", st.error().c_str());
        return 1;
    }
    std::printf("peak resident: %.1f MiB (%.3f GB); before the print %.1f MiB\n", after.ru_maxrss / 1024.0,
                after.ru_maxrss * 1024.0 / 1e9, before.ru_maxrss / 1024.0);
    return 0;
}
