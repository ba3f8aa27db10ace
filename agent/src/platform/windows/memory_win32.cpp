#include "platform/memory.hpp"

namespace qiv::platform {

// Large pages need a privilege ordinary users lack; there is nothing to ask.
void advise_bulk_buffer(void*, std::size_t) {}

// The Windows heap already hands blocks of this size straight to VirtualAlloc
// and back on free.
void return_large_blocks_to_system() {}

}  // namespace qiv::platform
