#pragma once

#include "core/SharedPtr.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstddef>

namespace hvn {

class ShaderProgram;

// The per-pass state of one drawable for the ten render passes (pass id 0 .. 9): the pass's
// effects, the effects requested for the drawable, and the program chosen for them. The sky box
// and the terrain embed one each. Main thread only.
struct PassState {
    ShaderEffectSet passEffects;
    ShaderEffectSet requestedEffects;
    SharedPtr<ShaderProgram> program;
};

class PassStateTable {
public:
    static constexpr size_t kPassCount = 10;

    PassStateTable() = default;
    PassStateTable(const PassStateTable&) = delete;
    PassStateTable& operator=(const PassStateTable&) = delete;
    // Releases the programs from pass 9 down to pass 0.
    ~PassStateTable();

    [[nodiscard]] PassState& operator[](size_t pass) { return m_passes[pass]; }
    [[nodiscard]] const PassState& operator[](size_t pass) const { return m_passes[pass]; }

private:
    std::array<PassState, kPassCount> m_passes;
};

} // namespace hvn
