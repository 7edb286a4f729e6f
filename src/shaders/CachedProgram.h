#pragma once

#include "gl/ShaderProgram.h"
#include "shaders/ShaderEffectSet.h"

#include <cstdint>

namespace hvn {

// One distinct program of the variant cache; several variant keys may share it when their
// generated texts are identical. Main thread, like the cache; the program itself may be built on
// a pool worker.
struct CachedProgram {
    uint32_t kind = 0;
    // The set the program was first made for; keys sharing it may name other sets.
    ShaderEffectSet effects;
    // From the process-wide 16-bit creation counter, wrapping.
    uint32_t serial = 0;
    // The caller's tag; -1 for programs made by the preload replay.
    int32_t tag = 0;
    uint64_t sourceHash = 0;
    ShaderProgram program {""};
    // The creation flags actually used (the asynchronous ones cleared where the device cannot
    // create programs on its workers).
    uint8_t flags = 0;
    // 1 once the program is ready and its effects' uniform blocks are bound.
    uint8_t ready = 0;
};

}
