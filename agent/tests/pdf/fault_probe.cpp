// Makes one large allocation of a render fail, then renders again:
//   fault_probe <file.pdf>
// Prints one line per render: render n fails its n-th large allocation (the
// engine's bitmap, the page, the room kept for the engine), the last none.
// The engine allocates its own memory apart from that; only the agent's
// buffers come through operator new, so the failures hit the agent's code
// while it holds the render lock.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "pdf/render_pdf.hpp"

namespace {
std::atomic<int> g_large_left{0};  // large allocations to let through before one fails; < 0: none fails
}

// Every form of new and delete, so that none of them is left to a sanitizer's
// own allocator.
void* operator new(std::size_t n) {
    if (n >= (1u << 20) && g_large_left.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (int n = 1; n <= 4; ++n) {
        g_large_left = n == 4 ? -1000 : n - 1;
        try {
            auto r = qiv::render_pdf(argv[1]);
            std::printf("%d: %s\n", n, r ? "OK" : ("ERR " + r.error()).c_str());
        } catch (const std::bad_alloc&) {
            std::printf("%d: fault\n", n);
        }
    }
    return 0;
}
