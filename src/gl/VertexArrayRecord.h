#pragma once

#include <cstdint>

namespace hvn {

// What every GL vertex array record holds: the context generation it was made in, its GL name
// (0 = none yet, or deleted) and the frame clock's seconds when it was last bound.
struct VertexArrayRecord {
    uint64_t generation = 0;
    uint32_t name = 0;
    float lastUsed = 0.0f;
};

}
