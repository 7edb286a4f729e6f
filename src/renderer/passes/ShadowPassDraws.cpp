/*
 * Draws two shadow passes: one renders the four cascade boxes for debugging, the other runs the
 * deferred shadow program over a full-screen quad, fed with the scene's depth and normals. Both
 * copy the caller's draw state, change only the copy, fetch a cached program, set its uniforms,
 * apply, draw and release the copy. Cascade boxes and the sunlight view come from the renderer's
 * shadow atlas, and two free-standing helpers turn them into matrices. The deferred pass also
 * borrows the registry's shared lookup-scale effect and has to put its old size back.
 */
#include "renderer/passes/RendererPasses.h"

#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/UniformKey.h"
#include "renderer/Renderer.h"
#include "renderer/passes/PassDrawHelpers.h"
#include "renderer/passes/StockStates.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/shadows/ShadowCascadePass.h"
#include "renderer/shadows/ShadowMapAtlas.h"
#include "shaders/BlockEffects.h"
#include "shaders/CachedProgram.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"

#include <GL/glew.h>

namespace hvn {

namespace {

constexpr UniformKey kWorldViewProjMatsKey = MakeUniformKey("uWorldViewProjMats");
constexpr UniformKey kCascadeColoursKey = MakeUniformKey("uCascadeColours");
constexpr UniformKey kCustomProjectionKey = MakeUniformKey("uCustomProjectionMatrix");
constexpr UniformKey kSceneInvViewKey = MakeUniformKey("uSceneInvViewMatrix");
constexpr UniformKey kSceneInvProjSunlightViewKey = MakeUniformKey("uSceneInvProjSunlightViewMatrix");
constexpr UniformKey kInvViewSpaceSunDirectionKey = MakeUniformKey("uInvViewSpaceSunDirection");
constexpr UniformKey kNormalTextureKey = MakeUniformKey("uNormalTexture");
constexpr UniformKey kDepthTextureKey = MakeUniformKey("uDepthTexture");

// The value cascade i leaves in the debug target is colour[3 - i] = 1 - i / 4, the encoding the
// cascade-selection lookups undo.
constexpr std::array<float, 4> kCascadeColours {0.25f, 0.5f, 0.75f, 1.0f};
// Four boxes of 12 triangles each: 4 x 12 x 3 = 144 indices, drawn in one call.
constexpr int32_t kCascadeBoxIndices = 144;

constexpr int32_t kNormalUnit = 0;
constexpr int32_t kDepthUnit = 1;

// A missing frame buffer and one without colour textures both give null, so the caller needs a
// single test.
GpuTexture* FirstColourTexture(FrameBuffer* frameBuffer)
{
    if (!frameBuffer)
        return nullptr;
    const FrameBuffer::TextureList& colours = frameBuffer->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

} // namespace

// Each box's axes, scaled by its half extents, form a frame that carries the corner (1, 1, 1) to
// the centre plus all three scaled axes; the view projection is applied after it. Cascade i goes
// to slot 3 - i to stay paired with its colour: cascade 0 fills slot 3, whose colour is 1.0.
std::array<Matrix44, 4> CascadeDebugBoxMatrices(const std::array<OrientedBox, 4>& boxes, const Matrix44& viewProjection)
{
    std::array<Matrix44, 4> out;
    for (size_t i = 0; i < boxes.size(); ++i) {
        const OrientedBox& box = boxes[i];
        Matrix44 frame;
        Matrix44::FromRotationTranslation(frame, box.axisX * box.halfExtents.x, box.axisY * box.halfExtents.y,
                                          box.axisZ * box.halfExtents.z, box.centre.Xyz());
        Matrix44::Multiply(out[3 - i], frame, viewProjection);
    }
    return out;
}

DeferredShadowsUniforms DeferredShadowsUniforms::For(const CameraMatrices& camera, const Matrix44& sunlightView,
                                                     const Vector3f& sunDirection)
{
    DeferredShadowsUniforms u;
    u.sceneInvView = camera.view;
    (void)Matrix44::Inverse(u.sceneInvView);
    Matrix44 inverseViewProjection = camera.viewProjection;
    (void)Matrix44::Inverse(inverseViewProjection);
    // The first factor undoes projection and view together, so one matrix takes a clip-space point
    // to world space and on into the sunlight's view.
    Matrix44::Multiply(u.sceneInvProjSunlightView, inverseViewProjection, sunlightView);
    // With w at 0 the camera's translation drops out and the direction is only turned; normalising
    // then removes any scale in the view matrix.
    const Vector4f inView = Matrix44::Transform({sunDirection.x, sunDirection.y, sunDirection.z, 0.0f}, camera.view);
    const Vector3f unit = Vector3f::Normalized(inView.Xyz());
    u.viewSpaceSunDirection = {unit.x, unit.y, unit.z, 0.0f};
    return u;
}

void DeferredShadowsPass::ReleaseResources()
{
    // Draw leaves pointers to the quad and its format in the layout, so the layout is reset before
    // the buffer goes. A later Draw makes the quad again when its name is 0.
    m_layout.Init();
    if (m_quad.Name() != 0)
        m_quad.Release();
    FullScreenPass::ReleaseResources();
}

void CascadeDebugPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet&, const RenderView& view,
                            RenderItemLists&)
{
    RenderContext* context = RenderDevice::DrawContext();
    ShadowMapAtlas* atlas = renderer ? renderer->ShadowAtlas() : nullptr;
    if (!context || !atlas || !HasGeometry())
        return;
    // From here on each way out must release the copy; the tests above return before it is filled.
    DrawState copy;
    copy.CopyFrom(drawState);
    SetPassStates(copy, &m_blend.state, &m_depth.state, StockStates::CullFront());
    // The program is asked for with an empty effect set, so the effects passed in do not change
    // which variant is drawn.
    const ShaderEffectSet none;
    SharedPtr<CachedProgram> cached = renderer->Programs().GetOrCreate(uint32_t(ProgramKind::ShadowCascadeSelection),
                                                                      &renderer->Effects(), none, m_attributes, 0, -1);
    if (!cached) {
        copy.Release();
        return;
    }
    ShaderProgram& program = cached->program;
    copy.MutablePipelineState().program = &program;
    m_layout.Assign(&m_attributes, &m_vertices);
    m_layout.indexBuffer = &m_indices;
    copy.SetVertexLayout(&m_layout);

    // The array, both uniform counts and the index count are fixed at four, so they must change
    // together with kCascadeCount.
    std::array<OrientedBox, 4> boxes;
    for (int32_t i = 0; i < ShadowMapAtlas::kCascadeCount; ++i)
        boxes[size_t(i)] = atlas->CascadePass(i).Fitted().casterBox;
    const std::array<Matrix44, 4> matrices = CascadeDebugBoxMatrices(boxes, view.camera.viewProjection);
    program.SetUniformMat4ArrayAt(program.GetUniformLocation(kWorldViewProjMatsKey), 4, matrices[0].m, false);
    program.SetUniformFloatArray(kCascadeColoursKey, 4, kCascadeColours.data());
    context->ApplyDrawState(copy);
    context->DrawIndexed(GL_TRIANGLES, kCascadeBoxIndices, 0, GL_UNSIGNED_SHORT);
    copy.Release();
}

void DeferredShadowsPass::Draw(Renderer* renderer, DrawState& drawState, const ShaderEffectSet& effects,
                               const RenderView& view, RenderItemLists&)
{
    RenderContext* context = RenderDevice::DrawContext();
    GpuTexture* normals = FirstColourTexture(m_normalDepth);
    GpuTexture* depth = m_normalDepth ? m_normalDepth->GetDepthTexture() : nullptr;
    if (!renderer || !context || !depth)
        return;
    ShaderEffectRegistry& registry = renderer->Effects();
    auto& lookupScale = registry.EffectAs<ViewportLookupScaleEffect>(kEffectViewportlookupscale);
    const float previousWidth = lookupScale.Width();
    const float previousHeight = lookupScale.Height();
    // Lookups in this pass are scaled to the depth texture's size, not to the current viewport.
    // The effect is shared through the registry, so the code below must not return before the old
    // size is restored.
    lookupScale.SetViewport(float(depth->Desc().width), float(depth->Desc().height));

    DrawState copy;
    copy.CopyFrom(drawState);
    SetPassStates(copy, StockStates::OpaqueBlend(), StockStates::DepthOff(), StockStates::CullBack());
    const ShaderEffectSet active = effects & m_effectMask;
    SharedPtr<CachedProgram> cached =
        renderer->Programs().GetOrCreate(uint32_t(ProgramKind::DeferredShadows), &registry, active, m_quadFormat, 0, -1);
    // The quad is built on first use; the result is ignored because the name test below decides
    // whether to draw.
    if (m_quad.Name() == 0)
        (void)m_quad.CreateVertexBuffer(uint32_t(sizeof kFullScreenQuad), kFullScreenQuad.data());
    // A missing program or quad skips the draw but still falls through to the release and the
    // restore at the end.
    if (cached && m_quad.Name() != 0) {
        ShaderProgram& program = cached->program;
        PipelineState& pipeline = copy.MutablePipelineState();
        pipeline.program = &program;
        m_layout.Assign(&m_quadFormat, &m_quad);
        copy.SetVertexLayout(&m_layout);

        Matrix44 sunlightView;
        // Without an atlas the matrix keeps its default-constructed value and the draw still goes
        // ahead.
        if (ShadowMapAtlas* atlas = renderer->ShadowAtlas())
            sunlightView = atlas->SunlightView();
        const auto& sunlight = registry.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
        const std::array<float, 3>& towardsSun = sunlight.BlockData().invSunDirection;
        // The block stores the inverted sun direction, so it is negated back first: (0, 1, 0) is
        // passed on as (0, -1, 0).
        const DeferredShadowsUniforms u = DeferredShadowsUniforms::For(
            view.camera, sunlightView, {-towardsSun[0], -towardsSun[1], -towardsSun[2]});
        program.SetUniformMat4ByName(kCustomProjectionKey, m_transform.m, true);
        program.SetUniformMat4ByName(kSceneInvViewKey, u.sceneInvView.m, true);
        program.SetUniformMat4ByName(kSceneInvProjSunlightViewKey, u.sceneInvProjSunlightView.m, true);
        program.SetUniformVec4(kInvViewSpaceSunDirectionKey, u.viewSpaceSunDirection.data());
        // Normals are optional, unlike depth: with none, unit 0 gets no texture from this pass.
        if (normals)
            pipeline.AddTexture(kNormalUnit, normals, program.GetUniformLocation(kNormalTextureKey), nullptr);
        pipeline.AddTexture(kDepthUnit, depth, program.GetUniformLocation(kDepthTextureKey), nullptr);
        (void)registry.ForEachActive(copy, program, active);
        context->ApplyDrawState(copy);
        context->DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    copy.Release();
    lookupScale.SetViewport(previousWidth, previousHeight);
}

} // namespace hvn
