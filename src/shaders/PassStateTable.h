#pragma once

#include "core/SharedPtr.h"
#include "shaders/CachedProgram.h"
#include "shaders/ShaderEffectSet.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class ShaderProgramCache;
class UniformBlockBinder;
class VertexAttributeSet;

// What one drawable draws one render pass with: the effects it allows in that pass, the effects
// active for the view being collected (the allowed ones the view has switched on, recomputed
// before every preparation) and the program variant of the cache found for them. Main thread
// only; the program may be finished on a pool worker.
struct PassProgramSlot {
    // Program creation flags the slots ask for: build on a pool worker, and with kNeverBlock also
    // poll the link instead of waiting for it. The values are the GL layer's creation flags.
    static constexpr uint8_t kCompileParallel = 1;
    static constexpr uint8_t kNeverBlock = 2;

    ShaderEffectSet allowed;
    ShaderEffectSet active;
    // The active set the held program was looked up for: while the active set equals it,
    // preparing costs two word comparisons and no cache call.
    ShaderEffectSet preparedFor;
    SharedPtr<CachedProgram> program;
    // The held program; null until the first preparation finds one.
    CachedProgram* entry = nullptr;

    // active = allowed AND the view's effects.
    void ComputeActive(const ShaderEffectSet& viewEffects) { active = allowed & viewEffects; }

    // Makes the slot hold the variant of `kind` for the active set: asks the cache only when the
    // active set changed since the last lookup (a new entry takes `passTag` and `compileFlags`;
    // an existing one keeps the flags of its creator). A program whose parallel link completed is
    // handed to a pool worker to finish ("PreRender") without waiting. Once the program is ready
    // the effects' uniform blocks are bound to it (through `effectObjects`, when the device has
    // uniform buffers) and the entry is marked ready, once. A program compiled in parallel that
    // must not skip its first use is waited for here. A program that failed, or whose finishing
    // job a stopping pool dropped, never becomes ready.
    void Prepare(UniformBlockBinder* effectObjects, ShaderProgramCache& cache, uint32_t kind,
                 const VertexAttributeSet& layout, int32_t passTag, uint8_t compileFlags)
    {
        // The common case of a frame whose effects did not change, kept inline: the held program
        // is the one for the active set, ready, and no link of it waits to be polled.
        if (entry != nullptr && preparedFor == active && entry->ready != 0
            && entry->program.ProgramState() != ShaderProgram::kLinkPending)
            return;
        PrepareChanged(effectObjects, cache, kind, layout, passTag, compileFlags);
    }

    // The render items' side: waits for a program still compiling when the view asks for it, then
    // answers whether the held program may draw (its entry is marked ready). An item whose slot
    // answers false draws nothing this frame.
    [[nodiscard]] bool ReadyToDraw(bool waitForPrograms) const;

private:
    // Prepare past its inline case.
    void PrepareChanged(UniformBlockBinder* effectObjects, ShaderProgramCache& cache, uint32_t kind,
                        const VertexAttributeSet& layout, int32_t passTag, uint8_t compileFlags);

public:

    // The 16-bit program id of the sort keys: 0 without a program.
    [[nodiscard]] uint16_t ProgramId() const { return entry != nullptr ? uint16_t(entry->serial) : uint16_t(0); }

    // Empties the slot: every set cleared, the program let go.
    void Clear();
};

// The ten pass slots of one drawable, indexed by pass id 0 .. 9. Copies share the programs.
class PassStateTable {
public:
    static constexpr size_t kPassCount = 10;

    PassStateTable() = default;
    PassStateTable(const PassStateTable&) = default;
    PassStateTable& operator=(const PassStateTable&) = default;
    // Releases the programs from pass 9 down to pass 0.
    ~PassStateTable();

    [[nodiscard]] PassProgramSlot& operator[](size_t pass) { return m_passes[pass]; }
    [[nodiscard]] const PassProgramSlot& operator[](size_t pass) const { return m_passes[pass]; }
    [[nodiscard]] PassProgramSlot* begin() { return m_passes.data(); }
    [[nodiscard]] PassProgramSlot* end() { return m_passes.data() + kPassCount; }
    [[nodiscard]] const PassProgramSlot* begin() const { return m_passes.data(); }
    [[nodiscard]] const PassProgramSlot* end() const { return m_passes.data() + kPassCount; }

    // Empties every slot (see PassProgramSlot::Clear), the last pass first.
    void Clear();

private:
    std::array<PassProgramSlot, kPassCount> m_passes;
};

} // namespace hvn
