// Makes the first large allocation of a render fail, then renders again:
//   fault_probe <file.pdf>
// Prints one line per render. The engine allocates its own memory; only the
// agent's page buffers come through operator new, so the fault hits the
// agent's code while it holds the render lock.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "pdf/render_pdf.hpp"

namespace {
std::atomic<bool> g_fail_large{false};
}

void* operator new(std::size_t n) {
    if (n >= (1u << 20) && g_fail_large.exchange(false)) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_fail_large = true;
    try {
        auto r = qiv::render_pdf(argv[1]);
        std::printf("1: returned %s\n", r ? "pages" : r.error().c_str());
    } catch (const std::bad_alloc&) {
        std::printf("1: fault\n");
    }
    for (int n = 2; n <= 3; ++n) {
        auto r = qiv::render_pdf(argv[1]);
        std::printf("%d: %s\n", n, r ? "OK" : ("ERR " + r.error()).c_str());
    }
    return 0;
}
