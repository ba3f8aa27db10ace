// Runs out of memory in a print the way a job does in the agent, then prints
// the next job, all in one process with a limited address space:
//   memory_limit_probe <printer> <large.pdf> <small.pdf> <headroom MiB>
// A first print of the small file loads the engine; then the limit is set to
// what the process maps at that point plus the headroom, and the large file
// and the small one are printed. One line per print after the limit.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/memory.hpp"
#include "print_engine/print_worker.hpp"

namespace {

// The process's virtual size in bytes.
unsigned long long mapped_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

void report(const char* what, const qiv::Status& st) {
    std::printf("%s: %s\n", what, st ? "OK" : ("ERR " + st.error()).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    qiv::platform::return_large_blocks_to_system();
    const qiv::PrintFileRequest large{argv[1], argv[2], 1};
    const qiv::PrintFileRequest small{argv[1], argv[3], 1};
    if (!qiv::print_file(small)) return 3;
    const rlim_t limit = mapped_bytes() + std::strtoull(argv[4], nullptr, 10) * 1024 * 1024;
    const rlimit lim{limit, limit};
    if (::setrlimit(RLIMIT_AS, &lim) != 0) return 4;
    report("large", qiv::print_file(large));
    report("small", qiv::print_file(small));
    return 0;
}
