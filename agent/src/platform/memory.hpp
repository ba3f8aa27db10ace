#pragma once
#include <cstddef>

namespace qiv::platform {

// Tells the system that the `bytes` at `data` (one heap allocation) are about
// to be written whole and kept: it may back them with large pages, which
// makes filling a page bitmap of many megabytes much cheaper. Only a hint;
// nothing changes in what the memory holds.
void advise_bulk_buffer(void* data, std::size_t bytes);

// Called once at start: page bitmaps of many megabytes are allocated on
// whichever blocking thread runs a print, so a heap that keeps freed blocks
// per thread would hold one document's worth of memory for every such thread,
// for the life of the process. Large blocks go straight back to the system.
void return_large_blocks_to_system();

}  // namespace qiv::platform
