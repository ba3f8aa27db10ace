#pragma once
#include <cstddef>

namespace qiv::platform {

// Tells the system that the `bytes` at `data` (one heap allocation) are about
// to be written whole and kept: it may back them with large pages, which
// makes filling a page bitmap of many megabytes much cheaper. Only a hint;
// nothing changes in what the memory holds.
void advise_bulk_buffer(void* data, std::size_t bytes);

}  // namespace qiv::platform
