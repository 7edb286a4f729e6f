/*
 * Decodes, draws and edits the simple interface components. Each Decode reads its fields in the
 * order the record stores them, so moving or dropping a read would shift every field after it. The
 * model setters only store a value and mark the model for rebuilding; the new model is resolved
 * later, when the component is drawn. What separates them is whether the model on screen is
 * dropped at once through InvalidateModel or stays until its successor is installed.
 */
#include "ui/BasicComponents.h"

#include "core/PacketBuffer.h"
#include "gl/RenderDevice.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "renderer/canvas/Canvas2D.h"
#include "scene/SoundEmitter.h"
#include "ui/ComponentDraw.h"
#include "ui/ModelCustomisation.h"
#include "ui/ModelLighting.h"

namespace hvn {

namespace {

// Only the byte 1 reads as true; 2 or 255 is false.
bool ReadFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

// Records store transparency; components keep opacity.
uint8_t ReadOpacity(PacketBuffer& buffer) { return uint8_t(~buffer.ReadU8()); }

} // namespace

void RectangleComponent::Decode(PacketBuffer& buffer, int32_t)
{
    colour = buffer.ReadU32();
    filled = ReadFlag(buffer);
    // A stored transparency of 0 becomes alpha 255, and 255 becomes 0.
    alpha = ReadOpacity(buffer);
}

void RectangleComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    // The shift makes room for alpha in the low byte: colour 0xFF8000 with alpha 0x80 gives
    // 0xFF800080.
    const uint32_t rgba = colour << 8 | alpha;
    const bool opaqueColour = alpha == 0xff;
    if (filled)
        pass.canvas.FillRectWithBlend(x, y, computedWidth, computedHeight, rgba, opaqueColour);
    else
        pass.canvas.DrawRectOutline(x, y, computedWidth, computedHeight, 1, rgba, opaqueColour);
}

void LineComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    const uint32_t rgba = colour << 8 | alpha;
    const auto left = float(x);
    // Added in 64 bits, so that a position near the int32 limit plus the width cannot overflow
    // before the conversion to float.
    const auto right = float(int64_t(x) + computedWidth);
    const auto top = float(y);
    const auto bottom = float(int64_t(y) + computedHeight);
    if (mirrored)
        pass.canvas.DrawLine(rgba, true, false, left, bottom, right, top, float(lineWidth));
    else
        pass.canvas.DrawLine(rgba, true, false, left, top, right, bottom, float(lineWidth));
}

void LineComponent::Decode(PacketBuffer& buffer, int32_t)
{
    // Unlike the rectangle's record this one holds no transparency, so alpha keeps the value it
    // had.
    lineWidth = buffer.ReadU8();
    colour = buffer.ReadU32();
    mirrored = ReadFlag(buffer);
}

void TextComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    text.Decode(buffer, version);
    // The text block carries its own colour and opacity; they are copied so that the component's
    // fields start out equal to them.
    colour = text.colour;
    alpha = text.opacity;
}

void GraphicComponent::Decode(PacketBuffer& buffer, int32_t version)
{
    graphic.Decode(buffer, version);
    colour = graphic.colour;
    alpha = graphic.alpha;
}

ModelComponent::ModelComponent(InterfaceStore* store, uint16_t contentKind)
    : Component(store, 6, contentKind)
    , GpuResource(GpuResourceKind::Device)
    , soundEmitter(std::make_unique<SoundEmitter>())
{
    ModelLighting::Shared().Reset();
    // Without a device the component is not registered, and so is not told of losses.
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

ModelComponent::~ModelComponent()
{
    // The emitter can be replaced from outside, so it may be empty here.
    if (soundEmitter)
        soundEmitter->StopAll();
    pendingAnimation = SharedPtr<AnimatedModel>();
    modelHandle.Reset();
    // The shown model's parts point at the animator, and its update reads the model: the update
    // is waited for (by the animator going) and the parts let go of it first.
    if (shownModel)
        shownModel->DetachAnimator();
    animator = AnimatorHandle();
    // Let go only after the animator that plays its frames.
    currentAnimation = SharedPtr<AnimatedModel>();
    shownModel = SharedPtr<Model>();
}

void ModelComponent::Decode(PacketBuffer& buffer, int32_t)
{
    // A record can only name a model file; the other source kinds are set after decoding.
    modelSourceKind = 1;
    modelId = buffer.ReadSmartLarge();
    const uint8_t form = buffer.ReadU8();
    finePose = (form & 2) != 0;
    orthographic = (form & 4) != 0;
    sceneFlag = (form & 8) != 0;
    // Bit 0 wins over bit 1. A form of 3 reads this shorter layout with finePose set and leaves
    // offsetZ as it was, a form of 2 reads the longer one with a signed zoom, and a form of 4 has
    // no pose fields at all, so the pose keeps its values.
    if ((form & 1) != 0) {
        offsetX = buffer.ReadS16();
        offsetY = buffer.ReadS16();
        angle1 = buffer.ReadU16();
        angle2 = buffer.ReadU16();
        angle3 = buffer.ReadU16();
        zoom = buffer.ReadU16();
    } else if (finePose) {
        offsetX = buffer.ReadS16();
        offsetY = buffer.ReadS16();
        offsetZ = buffer.ReadS16();
        angle1 = buffer.ReadU16();
        angle2 = buffer.ReadU16();
        angle3 = buffer.ReadU16();
        zoom = buffer.ReadS16();
    }
    animationId = buffer.ReadSmartLarge();
    // These two fields are in the record only for a non-zero size mode, so both modes must be set
    // before this block is decoded.
    if (widthMode != 0)
        referenceWidth = buffer.ReadU16();
    if (heightMode != 0)
        referenceHeight = buffer.ReadU16();
}

void ModelComponent::SetItemId(int32_t id)
{
    if (itemId == id)
        return;
    itemId = id;
    InvalidateModel();
}

void ModelComponent::SetItemCount(int32_t count)
{
    if (itemCount == count)
        return;
    itemCount = count;
    // The variant of the old count stays on screen until the new one is built.
    ResetSource();
}

void ModelComponent::SetModelKind(int32_t kind)
{
    if (modelSourceKind == kind)
        return;
    modelSourceKind = kind;
    InvalidateModel();
}

void ModelComponent::SetModelId(int32_t id)
{
    if (modelId == id)
        return;
    modelId = id;
    InvalidateModel();
}

void ModelComponent::SetAnimation(int32_t id)
{
    if (animationId == id)
        return;
    animationId = id;
    // The animation made for the old id is not what the next model plays.
    pendingAnimation = SharedPtr<AnimatedModel>();
    // Set directly instead of through InvalidateModel, so the shown model stays for now.
    // animationDirty is cleared because a new id starts afresh and is not synchronised with the
    // running animation.
    modelDirty = 1;
    animationDirty = 0;
}

void ModelComponent::DropCustomisation()
{
    // With no copy to drop nothing changes, so no rebuild is asked for.
    if (!customisation)
        return;
    InvalidateModel();
    customisation.reset();
}

bool ModelComponent::SetRecolour(int32_t slot, int32_t from, int32_t to)
{
    if (slot < 0 || slot >= Substitutions::kSlots)
        return false;
    // A new table is all zeros, so each slot not yet set maps 0 to 0 and changes nothing.
    if (!recolours)
        recolours = std::make_unique<Substitutions>();
    // The values are not range-checked, only cut to their low 16 bits: 0x12345 is stored as
    // 0x2345.
    recolours->from[size_t(slot)] = uint16_t(from);
    recolours->to[size_t(slot)] = uint16_t(to);
    InvalidateModel();
    return true;
}

bool ModelComponent::SetReplacementPair(int32_t slot, int32_t from, int32_t to)
{
    // Stops one short of 0xffff, because a `to` of -1 is stored as 0xffff and a real material with
    // that number could not be told from it.
    constexpr int32_t kLastMaterial = 0xfffe;
    if (slot < 0 || slot >= Substitutions::kSlots || from < 0 || from > kLastMaterial || to < -1 || to > kLastMaterial)
        return false;
    if (!retextures)
        retextures = std::make_unique<Substitutions>();
    retextures->from[size_t(slot)] = uint16_t(from);
    retextures->to[size_t(slot)] = uint16_t(to);
    InvalidateModel();
    return true;
}

} // namespace hvn
