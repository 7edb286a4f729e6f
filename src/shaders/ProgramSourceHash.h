#pragma once

#include "core/Fnv.h"
#include "shaders/ShaderEffectSet.h"

#include <cstdint>

namespace hvn {

// The 64-bit boost-style combine both program caches key their entries with. Pure; any thread.
[[nodiscard]] constexpr uint64_t CombineHash64(uint64_t seed, uint64_t value)
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

// The key of a pair of stage texts from their two 32-bit FNV-1 hashes (as a program keeps them).
[[nodiscard]] constexpr uint64_t SourcePairHash(uint64_t vertexHash, uint64_t fragmentHash)
{
    return CombineHash64(CombineHash64(0, vertexHash), fragmentHash);
}

// The key of a pair of stage texts.
[[nodiscard]] constexpr uint64_t SourcePairHash(const char* vertexText, const char* fragmentText)
{
    return SourcePairHash(FnvHashCString(vertexText), FnvHashCString(fragmentText));
}

// The key of a program variant: its effect set, program kind and vertex-format hash. Computed
// without generating any text, so a hit costs a few multiplications and a binary search.
[[nodiscard]] constexpr uint64_t ProgramVariantKey(const ShaderEffectSet& effects, uint32_t kind, uint32_t layoutHash)
{
    uint64_t effectHash = CombineHash64(CombineHash64(0, effects.words[0]), effects.words[1]);
    return CombineHash64(CombineHash64(CombineHash64(0, effectHash), kind), layoutHash);
}

}
