#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>

namespace hvn {

// The shader features a program is compiled with: feature n is bit n mod 64 of word n / 64.
// Only ids below kShaderEffectCount name a feature. A plain value; any thread.
struct ShaderEffectSet {
    uint64_t words[2] {0, 0};

    void Set(size_t id) { words[(id / 64) & 1] |= uint64_t(1) << (id % 64); }
    void Clear(size_t id) { words[(id / 64) & 1] &= ~(uint64_t(1) << (id % 64)); }
    [[nodiscard]] bool Has(size_t id) const { return id < 128 && (words[id / 64] >> (id % 64) & 1) != 0; }

    [[nodiscard]] bool IsEmpty() const { return (words[0] | words[1]) == 0; }

    // The set named by a string of feature ids, one byte each, in any order. Bytes of 106 and
    // above name no feature and are skipped.
    [[nodiscard]] static ShaderEffectSet FromIdList(const uint8_t* ids, size_t length);

    friend bool operator==(const ShaderEffectSet& a, const ShaderEffectSet& b)
    {
        return a.words[0] == b.words[0] && a.words[1] == b.words[1];
    }
    friend ShaderEffectSet operator|(const ShaderEffectSet& a, const ShaderEffectSet& b)
    {
        return ShaderEffectSet {{a.words[0] | b.words[0], a.words[1] | b.words[1]}};
    }
    friend ShaderEffectSet operator&(const ShaderEffectSet& a, const ShaderEffectSet& b)
    {
        return ShaderEffectSet {{a.words[0] & b.words[0], a.words[1] & b.words[1]}};
    }
};

inline constexpr size_t kShaderEffectCount = 106;

// The define name of a feature id; nullptr for ids without a feature.
[[nodiscard]] const char* ShaderEffectName(size_t id);

// Appends the "Effect Defines" section: one #define line per feature in the set, in id order.
// Bits above the last feature write nothing.
std::ostream& WriteEffectDefines(const ShaderEffectSet& effects, std::ostream& stream);

}
