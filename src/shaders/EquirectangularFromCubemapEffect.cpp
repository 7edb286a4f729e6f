/*
 * Draws a full-screen pass that reads the effect's own cube map, with a program obtained
 * beforehand by CreatePrograms. Run builds its draw state afresh each time and keeps none of it.
 */
#include "shaders/EquirectangularFromCubemapEffect.h"

#include "gl/DrawState.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/PostProcessProgramSources.h"

namespace hvn {

namespace {

constexpr UniformKey kCubeMap = MakeUniformKey("sCubeMap");

}

EquirectangularFromCubemapEffect::~EquirectangularFromCubemapEffect()
{
    GiveBackAndDrop(m_program);
    m_cubeMap.ReleaseGLTexture();
}

void EquirectangularFromCubemapEffect::Run(const PostProcessRunArgs& args)
{
    if (m_cubeMap.Name() == 0 || !m_program || args.context == nullptr)
        return;
    ShaderProgram& program = *m_program;
    DrawState state;
    PrepareFullscreenState(state, program, args);
    // This layout belongs to the draw state, so the Release after the draw gives it up too.
    state.MutableVertexLayout().Assign(&program.Attributes(), args.quadVertices);
    state.MutablePipelineState().AddTexture(0, &m_cubeMap, program.GetUniformLocation(kCubeMap), nullptr, 0);
    args.context->DrawFullscreen(state);
    state.Release();
}

void EquirectangularFromCubemapEffect::ReleaseResources()
{
    GiveBack(m_program);
}

bool EquirectangularFromCubemapEffect::CreatePrograms()
{
    // The old program goes back first, so a repeated call does not hold two.
    GiveBack(m_program);
    m_program = ObtainProgram(PostProcessProgram::Equirectangular);
    return ProgramBuilt(m_program);
}

}
