#include "shaders/PassStateTable.h"

#include "shaders/ShaderProgramCache.h"

namespace hvn {

void PassProgramSlot::PrepareChanged(UniformBlockBinder* effectObjects, ShaderProgramCache& cache, uint32_t kind,
                                     const VertexAttributeSet& layout, int32_t passTag, uint8_t compileFlags)
{
    if (entry == nullptr || !(preparedFor == active)) {
        // The new reference is taken before the old one goes, so a program both share survives.
        SharedPtr<CachedProgram> found = cache.GetOrCreate(kind, effectObjects, active, layout, compileFlags, passTag);
        program = std::move(found);
        entry = program.Get();
        preparedFor = active;
        if (entry == nullptr)
            return;
    }
    ShaderProgram& shader = entry->program;
    // Polled without blocking; a completed link is finished by a "PreRender" job on a worker.
    if (shader.ProgramState() == ShaderProgram::kLinkPending)
        (void)shader.PollLinkCompletion();
    if (entry->ready != 0)
        return;
    // A parallel compile that may not skip its first use is waited for. A dropped finishing job
    // broke its promise, which ends the wait; the program then stays unfinished.
    if ((entry->flags & (kCompileParallel | kNeverBlock)) == kCompileParallel)
        shader.WaitCompiled();
    if (shader.ProgramState() != ShaderProgram::kReady)
        return;
    ShaderProgramCache::BindEffectBlocks(effectObjects, preparedFor, shader);
    entry->ready = 1;
}

bool PassProgramSlot::ReadyToDraw(bool waitForPrograms) const
{
    if (entry == nullptr)
        return false;
    if (waitForPrograms)
        entry->program.WaitCompiled();
    return entry->ready != 0;
}

void PassProgramSlot::Clear()
{
    allowed = ShaderEffectSet {};
    active = ShaderEffectSet {};
    preparedFor = ShaderEffectSet {};
    entry = nullptr;
    program.Reset();
}

PassStateTable::~PassStateTable()
{
    // The last passes' programs go first, the order in which the passes were set up reversed.
    Clear();
}

void PassStateTable::Clear()
{
    for (size_t pass = kPassCount; pass-- > 0;)
        m_passes[pass].Clear();
}

} // namespace hvn
