/*
 * Smooths edges by drawing the source image through one FXAA program onto a full-screen quad.
 * SetQuality builds that program through the shared source cache, CreatePrograms calls it for the
 * current device, and Run draws nothing while no program is held. The vertex layout is kept
 * between runs and is reset whenever the program is given up.
 */
#include "shaders/FxaaEffect.h"

#include "gl/DrawState.h"
#include "gl/RenderDevice.h"
#include "gl/RenderContext.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "shaders/PostProcessProgramSources.h"
#include "shaders/SourceProgramCache.h"

namespace hvn {

namespace {

constexpr uint32_t kTriangleStrip = 0x0005;

constexpr UniformKey kRcpFrame = MakeUniformKey("uFxaaQualityRcpFrame");
constexpr UniformKey kSubpix = MakeUniformKey("uFxaaQualitySubpix");
constexpr UniformKey kEdgeThreshold = MakeUniformKey("uFxaaQualityEdgeThreshold");
constexpr UniformKey kEdgeThresholdMin = MakeUniformKey("uFxaaQualityEdgeThresholdMin");
constexpr UniformKey kSourceTexture = MakeUniformKey("sSourceTex");

}

FxaaEffect::~FxaaEffect()
{
    GiveBackAndDrop(m_program);
}

void FxaaEffect::Run(const PostProcessRunArgs& args)
{
    if (!m_program || args.context == nullptr)
        return;
    ShaderProgram& program = *m_program;
    DrawState state;
    PrepareFullscreenState(state, program, args);
    // The layout is the effect's own, not a pool block: releasing the draw state leaves it.
    m_layout.Assign(&program.Attributes(), args.quadVertices);
    state.SetVertexLayout(&m_layout);

    // The size of one pixel in texture coordinates: a 1920 x 1080 viewport gives about 0.00052 and
    // 0.00093. The last two components only fill the vec4.
    float rcpFrame[4] = {1.0f / float(args.viewport.width), 1.0f / float(args.viewport.height), 0.0f, 0.0f};
    // A negative location means the linked program has no such active uniform, so the upload is
    // skipped.
    int32_t rcpLocation = program.GetUniformLocation(kRcpFrame);
    if (rcpLocation >= 0)
        program.SetUniformVec4ArrayAt(rcpLocation, 1, rcpFrame);
    program.SetUniformFloat(kSubpix, 0.75f);
    program.SetUniformFloat(kEdgeThreshold, 0.166f);
    program.SetUniformFloat(kEdgeThresholdMin, 0.0833f);
    state.MutablePipelineState().AddTexture(0, args.source, program.GetUniformLocation(kSourceTexture), nullptr, 0);

    args.context->ApplyDrawState(state);
    // Four vertices as a strip make the two triangles of the quad.
    args.context->DrawArrays(kTriangleStrip, 0, 4);
    state.Release();
}

void FxaaEffect::ReleaseResources()
{
    GiveBack(m_program);
    m_layout.Reset();
}

bool FxaaEffect::CreatePrograms()
{
    // Asks for type 1 whatever type was set before; without a device the program stays as it is.
    if (RenderDevice* device = RenderDevice::Get())
        SetQuality(1, device->Caps());
    // A device without the effect's support makes no program, which is not a failure.
    return ProgramNotFailed(m_program);
}

void FxaaEffect::SetQuality(int32_t qualityType, const DeviceCapabilities& capabilities)
{
    // A program given back on device loss is built again for the same type.
    if (qualityType == m_qualityType && m_program)
        return;
    // The layout was assigned from the old program's attributes, so it must not outlast that
    // program.
    GiveBackAndDrop(m_program);
    m_layout.Reset();
    // Stored before the support test: an unsupported device leaves the type set but no program,
    // and the next call with the same type gets past the early return and tries again.
    m_qualityType = qualityType;
    SourceProgramCache* cache = SourceProgramCache::Instance();
    if (!FxaaSupported(capabilities) || cache == nullptr)
        return;
    m_program = cache->GetOrCreate(FullScreenVertexSource(capabilities).c_str(),
                                   FxaaFragmentSource(capabilities, qualityType).c_str());
}

}
