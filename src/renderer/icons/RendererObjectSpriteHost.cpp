/*
 * Draws item icons with the renderer's GL resources and stores them in the sprite atlas. An icon
 * passes through two small offscreen targets: models are rendered into them with the icon camera,
 * outlined by the post-processing chain, combined in the main target and copied from there into an
 * atlas cell. PrepareTargets has to succeed before the drawing calls, which otherwise find no
 * frame buffer and give up. The targets, the outline source and the scene renderer are kept
 * between icons, while the canvas state is held only from SetIconCanvas to RestoreCanvas.
 */
#include "renderer/icons/RendererObjectSpriteHost.h"

#include "core/CameraMatrices.h"
#include "core/FrameClock.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "definitions/ItemDefinition.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureCopier.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelGeometry.h"
#include "models/ModelInstance.h"
#include "models/QuadBatchPart.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/CanvasStateSaver.h"
#include "renderer/icons/ObjectSprite.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/PassSet.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/passes/StockStates.h"
#include "renderer/postprocess/PostProcessChain.h"
#include "renderer/postprocess/PostProcessSetUp.h"
#include "renderer/postprocess/PostProcessSettingsStack.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/BlockEffects.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteRef.h"

#include <GL/glew.h>

#include <array>

namespace hvn {

namespace {

// Indexed by the numeric value of Target, as m_targets is: Main 0, Overlay 1.
constexpr const char* kTargetNames[2] = {"ObjectSprite0", "ObjectSprite1"};
constexpr const char* kOutlineSourceName = "ObjectSpriteOutlineSource";
// The icon's view draws only the forward pass's row.
constexpr std::array<PassDescriptor, 1> kIconPasses {{{4, 16, 2}}};
// The tone value the outline look runs with (the fifth of the six).
constexpr size_t kOutlineToneIndex = 4;
constexpr float kOutlineToneValue = 1.5f;

GpuTexture* SpriteFirstColour(FrameBuffer* target)
{
    if (target == nullptr)
        return nullptr;
    const FrameBuffer::TextureList& colours = target->GetColourTextures();
    return colours.IsEmpty() ? nullptr : colours[0];
}

// A model part's GPU buffers exist once the render side has uploaded its geometry.
bool PartBuffersReady(const Model& model)
{
    // Parts without geometry, or marked as having no render data, do not count against the model.
    // A buffer name of 0 means that no GL buffer exists yet.
    for (const MeshPartRef& mesh : model.meshParts) {
        if (mesh.Get() != nullptr && mesh->geometry && mesh->geometry->noRenderData == 0
            && mesh->geometry->positionBuffer.Name() == 0)
            return false;
    }
    for (const QuadBatchPartRef& quads : model.quadParts) {
        if (quads.Get() != nullptr && quads->geometry && quads->geometry->vertexBuffer.Name() == 0)
            return false;
    }
    // A model without parts also ends here; RenderModel's later program check is a separate
    // condition.
    return true;
}

// The look of one outline run: the current look with only the outline on.
PostProcessSettings OutlineLook(const PostProcessSettings& current, uint8_t outlineMode, uint32_t outlineColour)
{
    // Starts from a copy, so each setting not overwritten below keeps the value of the current
    // look.
    PostProcessSettings look = current;
    look.rendererFlag = 0;
    // GetSprite passes the main target a colour that is never zero, so the outline is on there
    // even for mode 0, with a ring count of 0. The overlay passes colour 0 and is switched on by
    // its mode of 1.
    look.outline.enabled = (outlineMode != 0 || outlineColour != 0) ? 1 : 0;
    look.outline.ringCount = outlineMode;
    look.outline.ringWidth = 1;
    look.outline.shadowColour = outlineColour;
    SmoothedFloat& tone = look.toneParameters[kOutlineToneIndex];
    // Replaces the copied value together with any transition it was in before the new target is
    // set.
    tone = SmoothedFloat {};
    tone.SetTarget(kOutlineToneValue, 0, 0);
    look.bloomEnabled = false;
    look.toneMappingEnabled = false;
    look.fxaaValue = 0;
    look.effect4Value = 0;
    look.depthOfField.enabled = 0;
    return look;
}

} // namespace

// Builds a scene renderer of its own around the single icon pass, so icon items go into lists of
// their own. It is given pointers to the renderer and its effect registry, so both must outlive
// this host.
RendererObjectSpriteHost::RendererObjectSpriteHost(Renderer& renderer, SpriteAtlas& atlas)
    : m_renderer(renderer)
    , m_atlas(atlas)
    , m_sceneRenderer(std::make_unique<SceneRenderer>(&renderer, &renderer.Effects(), kIconPasses, 1, 0))
{
}

// Destroys the shared primitive programs only if PrepareTargets created them here; otherwise they
// belong to someone else.
RendererObjectSpriteHost::~RendererObjectSpriteHost()
{
    if (m_ownsPrimitivePrograms)
        PrimitiveProgramSet::Destroy();
}

// Checks in order that the request is finished, that it produced a model, that the model is
// finalised and that its resources are ready. GetSprite dereferences the model only after this has
// returned true.
bool RendererObjectSpriteHost::IsUsable(AssetHandle& handle)
{
    if (!handle.IsReady())
        return false;
    const SharedPtr<Model>& model = handle.GetModel();
    return model && model->state == ModelState::Finalised && model->AreResourcesReady();
}

SharedPtr<SpriteRef> RendererObjectSpriteHost::FindSprite(uint64_t key)
{
    // The cast changes only the signedness; the atlas sees the same 64 bits. An entry that exists
    // but has no place yet counts as a miss.
    SpriteRefPtr entry = m_atlas.Find(int64_t(key));
    if (!entry || !entry->IsPlaced())
        return SharedPtr<SpriteRef>();
    return entry;
}

bool RendererObjectSpriteHost::PrepareTargets()
{
    // Runs on each call, even when both targets already exist, because the canvas can have new
    // pending quads each time.
    m_renderer.Canvas().FlushIfPending();
    for (size_t i = 0; i < 2; ++i) {
        if (m_targets[i])
            continue;
        m_targets[i] = m_renderer.AcquireRenderTarget(kTargetNames[i], GL_TEXTURE_2D, ObjectSprite::kTargetWidth,
                                                      ObjectSprite::kTargetHeight, ObjectSprite::kTargetFormat,
                                                      TextureFormatId::kDepth24);
        if (!m_targets[i] || SpriteFirstColour(m_targets[i].Get()) == nullptr) {
            // Dropping a target without a colour texture makes the next call try again, instead of
            // taking it as finished at the top of the loop.
            m_targets[i] = RenderTargetPtr();
            return false;
        }
    }
    // The overlay and the outline's source are drawn by the texture copier, whose programs the
    // hardware probe may already have made.
    if (PrimitiveProgramSet::Instance() == nullptr) {
        if (PrimitiveProgramSet::Create() == nullptr)
            return false;
        // Set only when the set was created here, since the destructor acts on it.
        m_ownsPrimitivePrograms = true;
    }
    return true;
}

// Icons answered from the atlas never touch the canvas, so the state is only taken (and put
// back) around an actual draw: SetIconCanvas is the one change made to it.
void RendererObjectSpriteHost::SaveCanvas() {}

void RendererObjectSpriteHost::SetIconCanvas()
{
    Canvas2D& canvas = m_renderer.Canvas();
    // Saves only on the first call before a restore; a repeated call would otherwise save the
    // icon's own state as the one to go back to.
    if (!m_savedCanvas) {
        m_savedClip = m_renderer.Clip();
        m_savedCanvas = std::make_unique<CanvasStateSaver>(canvas);
    }
    canvas.SetClipRect(kIconLeft, kIconTop, ObjectSprite::kIconWidth, ObjectSprite::kIconHeight);
    canvas.SetTargetSize(ObjectSprite::kIconWidth, ObjectSprite::kIconHeight);
}

// Does nothing unless SetIconCanvas ran. GetSprite's canvas scope calls this on each exit,
// including atlas hits and early Pending answers.
void RendererObjectSpriteHost::RestoreCanvas()
{
    if (!m_savedCanvas)
        return;
    // The saver puts the target mode and size back as it goes.
    m_savedCanvas.reset();
    // A clip that was off is stored back directly, as there is no rectangle to apply to the
    // canvas.
    if (m_savedClip.IsOff())
        m_renderer.Clip() = m_savedClip;
    else
        m_savedClip.Apply(m_renderer.Canvas());
}

// Without a context or target nothing is cleared and nothing is reported; RenderModel makes the
// same two checks and returns false, so no icon is kept.
void RendererObjectSpriteHost::ClearTarget(Target target)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    FrameBuffer* frameBuffer = TargetFrameBuffer(target);
    if (context == nullptr || frameBuffer == nullptr)
        return;
    if (const DepthStencilState* depthLess = StockStates::DepthLess())
        context->SetDepthStencilState(*depthLess);
    // Zero alpha leaves the pixels around the model transparent, which DrawOverlay's blend and the
    // finished icon depend on.
    context->ClearColour(frameBuffer, 0.0f, 0.0f, 0.0f, 0.0f);
    context->ClearDepthStencil(frameBuffer, 0, RenderView::kClearDepth, 1.0f);
}

// Places the model with the icon camera, submits it to the private lists, runs the forward pass
// into the target and optionally outlines the result. It does not clear, so a second call adds to
// the same picture. False means the picture is incomplete and must not be stored.
bool RendererObjectSpriteHost::RenderModel(const ItemDefinition& item, Model& model, uint8_t outlineMode,
                                           uint32_t outlineColour, bool linkedZoom, Target target, bool outlinePass)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    FrameBuffer* frameBuffer = TargetFrameBuffer(target);
    PassSet* passes = m_renderer.Passes();
    if (context == nullptr || frameBuffer == nullptr || passes == nullptr)
        return false;
    // Tested before the model's world matrix and animation are touched.
    if (!PartBuffersReady(model))
        return false;

    // Zoom 1001 gives 1501 for a linked item on top, and 1081 for outline mode 2 otherwise.
    const int32_t zoom = ObjectSprite::IconZoom(item.spriteZoom, outlineMode, linkedZoom);
    const Matrix44 world = ObjectSprite::ModelMatrix(item, model.bounds, zoom);
    RenderInstance::SetWorldMatrix(model, world);
    model.UpdateAnimationFrame(m_renderer.FrameNumber(), FrameClock::Global().NowMilliseconds());
    // The depth planes come from the same world matrix the model is drawn with, so they fit its
    // bounds closely at any zoom.
    const Matrix44 projection = ObjectSprite::IconProjection(ObjectSprite::IconDepthRange(model.bounds, world));

    // The icon camera sits at the origin looking along +z: the model matrix already carries the
    // distance, so the view is the identity.
    RenderView view;
    const Matrix44 identity;
    CameraMatrices::Set(view.camera, identity, projection);
    Frustum::FromMatrices(view.frustum, identity, projection);
    view.target = m_targets[size_t(target)];
    // The view must not clear: GetSprite has already cleared the target, and a linked item drawn
    // behind has to survive the item's draw.
    view.clearFlags = 0;
    // The 36 x 32 picture starts at (1, 1), which leaves a one-pixel border inside the 38 x 34
    // target.
    view.AddViewport(ViewportRect {kIconLeft, kIconTop, ObjectSprite::kIconWidth, ObjectSprite::kIconHeight, 0.0f, 1.0f});
    view.AddPass(&passes->forward);
    // An icon is drawn once and kept: its items wait for programs still compiling.
    view.flags = RenderView::kWaitForPrograms;
    // Read while GetSprite's effect scope is in force, so the icon's switches are part of it.
    view.effects = m_renderer.Effects().Requested();

    ModelSubmitSettings settings;
    settings.services = RendererKeyServices(m_renderer);
    RenderItemLists& lists = m_sceneRenderer->Lists();
    // The lists are reused from model to model; anything left in them would be drawn with this
    // one.
    lists.ReleaseAll();
    SubmitModelToRenderLists(model, lists, settings, view, view.effects);
    // A model none of whose parts holds a program draws nothing: answered as not ready, so that
    // no empty icon is kept in the atlas.
    const bool drawable = model.AreProgramsReady();
    if (drawable) {
        const uint32_t mask = view.ViewMask();
        m_sceneRenderer->PreparePasses(view, view.effects, mask);
        m_sceneRenderer->RunPasses(view, *context, view.effects, mask);
    }
    // Released before the early return, so the lists end up empty whether or not the model was
    // drawn.
    lists.ReleaseAll();
    if (!drawable)
        return false;

    // Works on the whole target, so a model drawn there by an earlier call is included.
    if (outlinePass)
        OutlineTarget(target, outlineMode, outlineColour);
    return true;
}

// Copies the target's colour into a separate texture, then runs the post-processing chain from
// that copy back into the target under a temporary look.
bool RendererObjectSpriteHost::OutlineTarget(Target target, uint8_t outlineMode, uint32_t outlineColour)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    PostProcessStage* stage = m_renderer.PostProcessing();
    FrameBuffer* frameBuffer = TargetFrameBuffer(target);
    GpuTexture* colour = SpriteFirstColour(frameBuffer);
    if (context == nullptr || stage == nullptr || colour == nullptr)
        return false;
    // Made once, from the description of the first target outlined, and shared by both, which fits
    // because PrepareTargets makes them with the same size and format.
    if (!m_outlineSource) {
        m_outlineSource = m_renderer.SharedTargets().Acquire(kOutlineSourceName, GL_TEXTURE_2D, colour->Desc(), 1,
                                                             TextureDesc {});
    }
    GpuTexture* source = SpriteFirstColour(m_outlineSource.Get());
    if (source == nullptr) {
        m_outlineSource = RenderTargetPtr();
        return false;
    }
    // The chain would otherwise sample the texture its passes write.
    {
        DrawState copy;
        // Opaque blending overwrites the source entirely, alpha included, so nothing of the last
        // outlined picture shows through.
        copy.MutablePipelineState().blend = StockStates::OpaqueBlend();
        copy.MutablePipelineState().depthStencil = StockStates::DepthOff();
        copy.MutablePipelineState().raster = StockStates::FillNoCullNoMultisample();
        if (m_renderer.PostProcessing()->Chain().Copier().Draw(*context, copy, m_outlineSource.Get(), *colour, nullptr,
                                                               nullptr)
            == TextureCopier::Path::None)
            return false;
    }

    PostProcessSettingsStack& looks = stage->Settings();
    // A copy taken before the push, so the outline look is built from the look that was current
    // until then.
    const PostProcessSettings previous = looks.Top();
    looks.Push(OutlineLook(previous, outlineMode, outlineColour));
    // Covers the full 38 x 34 target with its border, not just the 36 x 32 picture.
    const ViewportRect whole {0, 0, int32_t(colour->Desc().width), int32_t(colour->Desc().height), 0.0f, 1.0f};
    stage->Chain().Run(*context, frameBuffer, source, nullptr, whole);
    // Must match the push above; no return may come between them, or later drawing would run with
    // the outline look.
    looks.Pop();
    return true;
}

// Blends the small linked item over the finished main picture. Where the overlay kept its cleared
// zero alpha, the main target shows unchanged.
void RendererObjectSpriteHost::DrawOverlay()
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    PostProcessStage* stage = m_renderer.PostProcessing();
    GpuTexture* overlay = SpriteFirstColour(TargetFrameBuffer(Target::Overlay));
    FrameBuffer* main = TargetFrameBuffer(Target::Main);
    if (context == nullptr || stage == nullptr || overlay == nullptr || main == nullptr)
        return;
    DrawState blend;
    blend.MutablePipelineState().blend = StockStates::AlphaBlend();
    blend.MutablePipelineState().depthStencil = StockStates::DepthOff();
    blend.MutablePipelineState().raster = StockStates::FillNoCullNoMultisample();
    (void)stage->Chain().Copier().Draw(*context, blend, main, *overlay, nullptr, nullptr);
}

// Reserves an atlas cell for the key, then copies the picture from the main target straight into
// the atlas page's texture without reading it back to the CPU.
SharedPtr<SpriteRef> RendererObjectSpriteHost::PlaceSprite(uint64_t key)
{
    RenderContext* context = RenderDevice::CurrentMainContext();
    FrameBuffer* frameBuffer = TargetFrameBuffer(Target::Main);
    if (context == nullptr || frameBuffer == nullptr)
        return SharedPtr<SpriteRef>();
    // The entry starts with no page and slot -1; both are read further down only after Place has
    // succeeded.
    SpriteRefPtr entry = SpriteRef::MakeShared(int64_t(key), SharedPtr<SpriteAtlasPage>(), -1);
    if (!entry)
        return SharedPtr<SpriteRef>();
    // The cell is placed cleared, then the picture is copied into it on the GPU.
    DecodedImage cell;
    if (!cell.Allocate(ObjectSprite::kIconWidth, ObjectSprite::kIconHeight))
        return SharedPtr<SpriteRef>();
    if (!m_atlas.Place(entry, cell, 0, ObjectSprite::kIconWidth, ObjectSprite::kIconHeight, nullptr))
        return SharedPtr<SpriteRef>();
    SpriteAtlasPage& page = *entry->page;
    const AtlasRect& rect = page.slots[size_t(entry->slot)].rect;
    if (!page.texture)
        return SharedPtr<SpriteRef>();
    // The main target is bound as the source of the copy and unbound right after it. The copy
    // reads from (1, 1), skipping the border, and writes at the cell's corner in the page.
    context->SetFrameBuffer(frameBuffer);
    context->CopyFramebufferRegionToTexture(page.texture.Get(), rect.x, rect.y, kIconLeft, kIconTop,
                                            ObjectSprite::kIconWidth, ObjectSprite::kIconHeight);
    context->SetFrameBuffer(nullptr);
    // Looks the key up again, so a new icon passes the same placed test as a later atlas hit.
    return FindSprite(key);
}

// Returns the address of the effect inside the renderer's registry, so the pointer is not null
// here and is not owned by the caller.
SunlightEffect* RendererObjectSpriteHost::Sunlight()
{
    return &m_renderer.Effects().EffectAs<SunlightEffect>(kEffectSunlightDirectLighting);
}

ShaderEffectRegistry* RendererObjectSpriteHost::Effects()
{
    return &m_renderer.Effects();
}

// Null until PrepareTargets has made the target, which is why the callers test the result.
FrameBuffer* RendererObjectSpriteHost::TargetFrameBuffer(Target target) const
{
    return m_targets[size_t(target)].Get();
}

} // namespace hvn
