#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/Vector.h"
#include "definitions/SequenceDefinition.h"
#include "models/AnimationPlayer.h"
#include "models/AsyncTaskHandle.h"
#include "models/build/ModelBuildInput.h"
#include "models/Model.h"
#include "models/ModelBufferSlots.h"
#include "models/ModelInstance.h"
#include "scene/SoundEmitter.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/ModelSourceHost.h"
#include "ui/ModelSpriteRenderer.h"

#include <array>
#include <span>
#include <string>

namespace hvn {

namespace {

constexpr int32_t kKeyedSecondFlag = 0x10000;
constexpr int32_t kStackOfTen = 10;
// Every colour of a model file shown by a component is drawn at half its lightness.
constexpr uint16_t kHalfLightness = 64;

// The stored replacement slots as the model's pair lists (unused slots map 0 to 0, which
// changes nothing).
void SlotLists(const ModelComponent::Substitutions& slots, Vector<uint16_t>& from, Vector<uint16_t>& to)
{
    for (int32_t i = 0; i < ModelComponent::Substitutions::kSlots; ++i) {
        from.PushBack(slots.from[size_t(i)]);
        to.PushBack(slots.to[size_t(i)]);
    }
}

} // namespace

namespace ModelSource {

int32_t AnimationTickNow()
{
    return int32_t(uint32_t(FrameClock::Global().NowMilliseconds() / 20));
}

int32_t NameHash(std::string_view name)
{
    uint32_t h = 0;
    for (char c : name)
        h = h * 31u + uint32_t(int32_t(static_cast<signed char>(c)));
    return int32_t(h);
}

ArchiveStatus BuildComponentModel(const ModelComponent& component, const uint8_t* bytes, size_t size,
                                  const MaterialTable& materials, TextureManager* textures, SharedPtr<Model>& out)
{
    SharedPtr<Model> model = MakePooledModel();
    if (!model || bytes == nullptr)
        return ArchiveStatus::NotFound;
    model->SetSourceIds(uint32_t(component.modelId));
    PacketBuffer data = PacketBuffer::View(bytes, size);
    if (model->Decode(data) != ModelDecodeStatus::Decoded)
        return ArchiveStatus::NotFound;
    if (component.recolours) {
        Vector<uint16_t> from, to;
        SlotLists(*component.recolours, from, to);
        model->Recolour(from, to);
    }
    if (component.retextures) {
        Vector<uint16_t> from, to;
        SlotLists(*component.retextures, from, to);
        model->Retexture(from, to);
    }
    model->ScaleLightness(kHalfLightness);
    model->ApplyMaterials(materials);
    model->BuildMaterials(materials, textures, true);
    model->SetPartsRenderFlag(0);
    model->ComputeBounds();
    model->CompileGeometry();
    model->QuantisePartPositions();
    if (!model->Finalise())
        return ArchiveStatus::NotFound;
    model->state = ModelState::Finalised;
    out = model;
    return ArchiveStatus::Ready;
}

} // namespace ModelSource

void ModelComponent::InvalidateModel()
{
    modelHandle.Reset();
    pendingAnimation = SharedPtr<AnimatedModel>();
    shownModel = SharedPtr<Model>();
    characterBuild = SharedPtr<Model>();
    modelDirty = 1;
    animationDirty = 1;
}

void ModelComponent::ResetSource()
{
    modelHandle.Reset();
    pendingAnimation = SharedPtr<AnimatedModel>();
    characterBuild = SharedPtr<Model>();
    modelDirty = 1;
    animationDirty = 1;
}

void ModelComponent::ReleaseModel()
{
    modelHandle.Reset();
    pendingAnimation = SharedPtr<AnimatedModel>();
}

void ModelComponent::PlayFrameSound(int32_t soundId, int32_t paramB, int32_t randomValue)
{
    if (!soundEmitter)
        return;
    constexpr int32_t kFullVolume = 255;
    constexpr int32_t kGroup = 12;
    constexpr int32_t kKind = 14;
    constexpr int32_t kAnyLevel = -1;
    const float origin[3] = { 0.0f, 0.0f, 0.0f };
    soundEmitter->PlaySound(soundId, kFullVolume, SoundEmitter::kNotPositional, 0, 0, origin, paramB, kGroup, kKind,
                            kAnyLevel, randomValue);
}

bool ModelComponent::PrepareAnimation(ModelSourceHost& host, const SharedPtr<Model>& built)
{
    AnimationSource* source = host.Animations();
    if (source == nullptr)
        return false;
    if (!pendingAnimation) {
        pendingAnimation = AnimatedModel::Create(*source, animationId, 0, AnimationCursor::kCountLoops, false, false);
        if (!pendingAnimation)
            return false;
        pendingAnimation->soundCallback = [this](int32_t soundId, int32_t paramB, int32_t, int32_t, int32_t,
                                                 int32_t randomValue) { PlayFrameSound(soundId, paramB, randomValue); };
    }
    if (!pendingAnimation->Prepare(*source, resolvedId, built, ModelSource::AnimationTickNow()))
        return false;
    return resolvedId != -1;
}

void ModelComponent::AnimateShownModel(int32_t tick)
{
    if (!shownModel || !currentAnimation || !currentAnimation->definition || !currentAnimation->cursor)
        return;
    if (!animator)
        animator = MakeAnimator();
    if (!animator)
        return;
    currentAnimation->Advance(uint32_t(tick), 0);
    AnimationCursor& cursor = *currentAnimation->cursor;
    if (cursor.resume)
        cursor.Start(tick, 0);
    (void)ModelBufferSlots::Set(*currentAnimation, 0, *animator);
    shownModel->BindAsyncTask(animator.Get());
}

void ModelComponent::RestartAnimation(int32_t tick)
{
    if (!pendingAnimation)
        return;
    if (soundEmitter)
        soundEmitter->StopAll();
    if (pendingAnimation->cursor)
        pendingAnimation->cursor->Start(tick, 0);
}

void ModelComponent::ResetModelState()
{
    RestartAnimation(ModelSource::AnimationTickNow());
}

ModelComponent::Resolution ModelComponent::RequestSource(ModelSourceHost& host)
{
    const bool characterKind = modelSourceKind == 3 || modelSourceKind == 5 || modelSourceKind == 7;
    if (characterKind) {
        // A character that is gone, or a slot another player has taken since the component was
        // set up, shows nothing at all, not even the model of before.
        std::string name;
        bool ownIndex = false;
        if (!host.FindCharacter(modelId, name, ownIndex))
            return Resolution::DrawNothing;
        if (modelId >= 0 && !ownIndex && ModelSource::NameHash(name) != ownerNameHash)
            return Resolution::DrawNothing;
    }
    const bool dirty = modelDirty != 0;
    // An item shown replaces the source.
    if (itemId != -1) {
        if (!dirty)
            return Resolution::KeepInstalled;
        int32_t variant = -1;
        // FIXME: the shown character's model resource set is not looked up yet; items are built
        // without it.
        if (host.RequestItemModel(itemId, itemCount, false, modelHandle, variant) == ArchiveStatus::Ready
            && modelHandle.IsReady()) {
            resolvedId = variant;
            return Resolution::Install;
        }
        return Resolution::KeepInstalled;
    }
    switch (modelSourceKind) {
    case 1: {
        if (modelId == -1) {
            modelHandle.Reset();
            return Resolution::Install;
        }
        // Decoded once per change, not per frame.
        if (!dirty)
            return Resolution::KeepInstalled;
        SharedPtr<Model> built;
        if (host.BuildModelFile(*this, built) != ArchiveStatus::Ready || !built)
            return Resolution::KeepInstalled;
        resolvedId = modelId;
        modelHandle.Assign(built);
        return Resolution::Install;
    }
    case 2:
    case 6:
        // Asked every draw: the definition's model may change with the client variables.
        resolvedId = modelId;
        return host.RequestDefinitionModel(modelId, modelSourceKind == 6, customisation.get(), modelHandle)
                       == ArchiveStatus::Ready
                   ? Resolution::Install
                   : Resolution::KeepInstalled;
    case 4: {
        if (!dirty)
            return Resolution::KeepInstalled;
        int32_t variant = -1;
        if (host.RequestItemModel(modelId, kStackOfTen, false, modelHandle, variant) == ArchiveStatus::Ready
            && modelHandle.IsReady()) {
            resolvedId = variant;
            return Resolution::Install;
        }
        return Resolution::KeepInstalled;
    }
    case 8:
    case 9:
        if (!dirty)
            return Resolution::KeepInstalled;
        if (host.HasKeyedRecord(modelId)) {
            resolvedId = modelSourceKind == 9 ? (modelId | kKeyedSecondFlag) : modelId;
            SharedPtr<Model> empty = MakeHeapShared<Model>();
            if (empty) {
                empty->InitEmpty();
                modelHandle.Assign(empty);
            }
        } else {
            ReleaseModel();
        }
        return Resolution::Install;
    case 3:
    case 5:
    case 7: {
        if (modelSourceKind == 5)
            BindAnimationPasses(host);
        // The set's main build tells when the look has changed: kind 5 shows it, kinds 3 and 7
        // a variant build of it.
        AssetHandle mainBuild;
        AssetHandle& probe = modelSourceKind == 5 ? modelHandle : mainBuild;
        if (host.RequestCharacterModel(modelId, probe) != ArchiveStatus::Ready || !probe.IsReady())
            return Resolution::KeepInstalled;
        const SharedPtr<Model> built = probe.GetModel();
        if (built.Get() != characterBuild.Get()) {
            // Held, so that a later build at the same address is still seen as new.
            characterBuild = built;
            modelDirty = 1;
        }
        if (modelDirty == 0) {
            modelHandle.Reset();
            return Resolution::KeepInstalled;
        }
        if (modelSourceKind != 5) {
            // Kind 3 asks for the plain variant; kind 7 for the one of its character index (its
            // two halves) and of the name it was set up for. Asked only while dirty: a variant
            // once shown stays until the look changes again.
            const std::array<ModelVariantRequest, 3> named {{
                {modelId >> 16, -1},
                {modelId & 0xFFFF, -1},
                {ownerNameHash, -1},
            }};
            const std::span<const ModelVariantRequest> requests =
                modelSourceKind == 7 ? std::span<const ModelVariantRequest>(named) : std::span<const ModelVariantRequest>();
            if (host.RequestCharacterVariant(modelId, requests, modelHandle) != ArchiveStatus::Ready
                || !modelHandle.IsReady())
                return Resolution::KeepInstalled;
        }
        resolvedId = modelSourceKind == 7
                         ? int32_t((uint32_t(ownerNameHash) << 16) | (uint32_t(built->modelId) & 0xFFFFu))
                         : built->modelId;
        return Resolution::Install;
    }
    default:
        // Kind 0 and unknown kinds release the request; a model already installed stays.
        ReleaseModel();
        return Resolution::KeepInstalled;
    }
}

void ModelComponent::BindAnimationPasses(ModelSourceHost& host) const
{
    // The playing sequence holds one value per pass: its first for pass 1, its second for pass
    // 0. Without a sequence (no animation, or its definition not loaded) both passes reset.
    const SequenceDefinition* sequence =
        currentAnimation && currentAnimation->definition ? currentAnimation->definition.Get() : nullptr;
    const int32_t first = sequence != nullptr ? sequence->number6 : -1;
    const int32_t second = sequence != nullptr ? sequence->number7 : -1;
    (void)host.BindCharacterPasses(modelId, first, second);
}

bool ModelComponent::ResolveModel(ModelSourceHost& host)
{
    if (host.IsModelRenderingEnabled()) {
        const Resolution resolution = RequestSource(host);
        if (resolution == Resolution::DrawNothing)
            return false;
        if (resolution == Resolution::Install && modelDirty != 0) {
            const SharedPtr<Model> built = modelHandle.IsReady() ? modelHandle.GetModel() : SharedPtr<Model>();
            // Without animations to load from the model is shown as it is.
            const bool animated = built && built->state == ModelState::Finalised && animationId != -1
                && host.Animations() != nullptr;
            if (animated && !PrepareAnimation(host, built))
                return bool(shownModel);
            // A new model of the sequence already playing goes on from the same frame.
            if (animationDirty != 0 && pendingAnimation && pendingAnimation->cursor && currentAnimation
                && currentAnimation->cursor && currentAnimation->animationId == pendingAnimation->animationId) {
                const AnimationCursor& playing = *currentAnimation->cursor;
                TimedTrack::Restart(*pendingAnimation->cursor, ModelSource::AnimationTickNow(),
                                    playing.ElapsedFrameTicks(), playing.loopsDone, 0);
            }
            modelDirty = 0;
            animationDirty = 0;
            // The update still reading the old model is waited for before the model goes.
            if (animator && animator->task.valid())
                (void)AsyncTaskHandle::Join(*animator);
            if (shownModel)
                shownModel->DetachAnimator();
            if (built) {
                // The private copy is what is drawn; the built model is let go.
                SharedPtr<Model> copy;
                (void)CreateModelInstance(copy, *built, ModelCopyMode::ShareGeometry);
                shownModel = copy;
            } else {
                shownModel = SharedPtr<Model>();
            }
            currentAnimation = pendingAnimation;
            pendingAnimation = SharedPtr<AnimatedModel>();
            modelHandle.Reset();
        }
    }
    return bool(shownModel);
}

void ModelComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float /*opacity*/)
{
    ModelSourceHost* sources = pass.services != nullptr ? pass.services->ModelSources() : nullptr;
    if (sources == nullptr || !ResolveModel(*sources))
        return;
    AnimateShownModel(ModelSource::AnimationTickNow());
    if (ModelSpriteRenderer* sprites = pass.services->ModelSprites())
        (void)sprites->Draw(*this, x, y);
}

} // namespace hvn
