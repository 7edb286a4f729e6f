#pragma once

#include "core/Fnv.h"

#include <cstdint>

namespace hvn {

// A uniform block's name with the 32-bit FNV-1 hash of its bytes (no terminator), the key of a
// program's block-index cache. The name is borrowed and must outlive the key. A plain value; any
// thread.
struct UniformBlockKey {
    const char* name = nullptr;
    uint32_t hash = 0;
};

[[nodiscard]] constexpr UniformBlockKey MakeUniformBlockKey(const char* name)
{
    return UniformBlockKey {name, FnvHashCString(name)};
}

}
