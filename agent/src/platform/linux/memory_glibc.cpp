#include "platform/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qiv::platform {

void advise_bulk_buffer(void* data, std::size_t bytes) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the allocation: its neighbours are left alone.
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    auto end = begin + bytes;
    begin = (begin + page - 1) & ~(page - 1);
    end &= ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void return_large_blocks_to_system() {
    // A fixed threshold: glibc would otherwise raise it after the first large
    // free, and later bitmaps would stay in the per-thread heaps.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace qiv::platform
