#pragma once

#include "core/Fnv.h"

#include <cstdint>

namespace hvn {

// A uniform or sampler name with its FNV-1 hash, computed once where the name is defined
// (static name tables), so that no name is hashed while drawing. The name is borrowed.
struct UniformKey {
    const char* name = nullptr;
    uint64_t hash = 0;
};

[[nodiscard]] constexpr UniformKey MakeUniformKey(const char* name)
{
    return UniformKey {name, FnvHashCString(name)};
}

}
