#pragma once

#include <cstddef>

namespace hvn::container_detail {

// Storage of the vectors, arrays and trees: the program allocator.
[[nodiscard]] void* Allocate(size_t size);
void Free(void* block);

} // namespace hvn::container_detail
