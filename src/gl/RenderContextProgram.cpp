// Making a program current on a context.
#include "gl/RenderContext.h"

#include "gl/ShaderProgram.h"
#include "core/FrameClock.h"

namespace hvn {

// Makes a program current, re-submitting itself as a command when the context cannot run it
// immediately, and skips the GL call when the shadow already has that name bound.
void RenderContext::UseProgram(ShaderProgram* program)
{
    if (!RunsImmediately()) {
        Submit([program](RenderContext& context) { context.UseProgram(program); });
        return;
    }
    // The recorded command carries only a raw pointer, so this test comes before anything
    // dereferences it.
    if (m_deferred && !IsObjectLiveForDraw(program))
        return;
    if (program) {
        program->SetLastUsed(FrameClock::Global().SecondsSinceStart());
        program->WaitCompiled();
        if (program->Name() != m_shadow.boundProgram) {
            m_gl.UseProgram(program->Name());
            m_shadow.boundProgram = program->Name();
        }
    } else {
        m_gl.UseProgram(0);
        m_shadow.boundProgram = 0;
    }
    m_shadow.currentProgram = program;
}

}
