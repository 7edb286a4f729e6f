/*
 * Decodes one component of a model under construction and applies the request's edits to it in a
 * fixed order: the component's own placement and replacement pairs, then the mirror and offset,
 * then the request-wide colour and material changes, and last the request's scale together with
 * the bounds. PositionEdits, gathered before the decode, decides whether that last step can be
 * done while decoding. ComposedCoordinates uses the same test on all components without decoding
 * them. Replacements and tints change the model in place, so each step sees what the earlier ones
 * left.
 */
#include "core/PacketBuffer.h"
#include "core/Quaternion.h"
#include "models/Model.h"
#include "models/build/ModelBuildJob.h"

#include <algorithm>
#include <cfloat>

namespace hvn {

namespace {

// Slots of a slot replacement set that are ever read.
constexpr size_t kSlotCount = 10;
// The 16-bit form of "no material"; MaterialOf turns it into the -1 that draw ranges are compared
// with.
constexpr uint16_t kEditNoMaterial16 = 0xFFFF;

// Ordered comparisons: a NaN entry counts as the neutral value.
bool Differs(float value, float neutral)
{
    return value < neutral || value > neutral;
}

// Reads three entries without a size check, so the list must have passed TripleAt first.
bool DiffersFromZero(const Vector<float>& v)
{
    return Differs(v[0], 0.0f) || Differs(v[1], 0.0f) || Differs(v[2], 0.0f);
}

// The entry of a per-component list of triples, or null when the list has none at i.
const Vector<float>* TripleAt(const Vector<Vector<float>>& list, size_t i)
{
    // A list with fewer than three numbers counts as absent, which lets callers index 0 to 2
    // freely.
    if (i >= list.Size() || list[i].Size() < 3)
        return nullptr;
    return &list[i];
}

// Handles one pair per call, so successive calls chain: 5 to 7 followed by 7 to 9 leaves a face of
// colour 5 at 9.
void ReplaceColour(Model& model, uint16_t from, uint16_t to)
{
    for (MeshPartRef& modelPart : model.meshParts) {
        for (uint16_t& colour : modelPart->geometry->faceColours) {
            if (colour == from)
                colour = to;
        }
    }
    for (QuadBatchPartRef& modelPart : model.quadParts) {
        for (uint16_t& colour : modelPart->geometry->quadColours) {
            if (colour == from)
                colour = to;
        }
    }
}

// Ids are compared as signed values, so a `from` of -1 matches ranges without a material. A quad
// range has two ids, and each is tested on its own.
void ReplaceMaterial(Model& model, int32_t from, int32_t to)
{
    for (MeshPartRef& modelPart : model.meshParts) {
        for (DrawRange& range : modelPart->drawRanges) {
            if (range.materialId == from)
                range.materialId = to;
        }
    }
    for (QuadBatchPartRef& modelPart : model.quadParts) {
        for (DrawRange& range : modelPart->drawRanges) {
            if (range.materialId == from)
                range.materialId = to;
            if (range.secondMaterialId == from)
                range.secondMaterialId = to;
        }
    }
}

// The edits of component i that move its mesh positions before the request's scale.
struct PositionEdits {
    bool scaled = false;
    // These point into the input's lists, so the input must outlive this object. Null means
    // missing, too short or all zero.
    const Vector<float>* rotation = nullptr;
    const Vector<float>* translation = nullptr;
    const Vector<float>* offset = nullptr;
    bool mirrored = false;

    PositionEdits(const ModelBuildInput& input, size_t i)
    {
        // The component's own factor, not the request's scale; a component past the end of the
        // list counts as unscaled.
        scaled = i < input.componentScales.Size() && Differs(input.componentScales[i], 1.0f);
        rotation = TripleAt(input.componentRotations, i);
        if (rotation != nullptr && !DiffersFromZero(*rotation))
            rotation = nullptr;
        translation = TripleAt(input.componentTranslations, i);
        if (translation != nullptr && !DiffersFromZero(*translation))
            translation = nullptr;
        offset = TripleAt(input.componentOffsets, i);
        if (offset != nullptr && !DiffersFromZero(*offset))
            offset = nullptr;
        mirrored = input.mirror != 0;
    }

    // Must cover each edit that moves positions. One left out would run after the decode had
    // already applied the request's scale and computed the bounds, leaving both wrong.
    [[nodiscard]] bool Any() const
    {
        return scaled || rotation != nullptr || translation != nullptr || mirrored || offset != nullptr;
    }
};

int32_t MaterialOf(uint16_t value)
{
    return value == kEditNoMaterial16 ? -1 : int32_t(value);
}

// Negates in unsigned arithmetic so that nothing overflows: 5 becomes -5, and -128, which has no
// positive counterpart in 8 bits, stays -128.
int8_t Negated(int8_t value)
{
    return int8_t(uint8_t(0u - uint8_t(value)));
}

// One field of the tint: moved by floor(amount * (target - field) / 128) and held within its
// range, so that a large amount or a target outside the range cannot spill into a neighbour.
inline int32_t TintField(int32_t field, int32_t target, int32_t amount, int32_t top)
{
    // The shift rounds towards minus infinity, so steps down can be one larger than steps up. With
    // amount 64, field 10 and target 13 give 192 >> 7 = 1, hence 11; target 7 gives -192 >> 7 =
    // -2, hence 8.
    const int32_t moved = field + ((amount * (target - field)) >> 7);
    return std::clamp(moved, 0, top);
}

// A colour packs hue in bits 10 to 15, saturation in bits 7 to 9 and lightness in bits 0 to 6.
// Each mask clears one field and keeps the others. For example 0x2A40 is hue 10, saturation 4,
// lightness 64; lightness target 0 with amount 64 halves it to 32, giving 0x2A20.
template <bool Hue, bool Saturation, bool Lightness>
inline uint16_t TintOne(uint16_t c, int32_t th, int32_t ts, int32_t tl, int32_t amount)
{
    uint32_t out = c;
    if constexpr (Hue)
        out = (out & 0x03FFu) | uint32_t(TintField(c >> 10, th, amount, 63)) << 10;
    if constexpr (Saturation)
        out = (out & 0xFC7Fu) | uint32_t(TintField((c >> 7) & 7, ts, amount, 7)) << 7;
    if constexpr (Lightness)
        out = (out & 0xFF80u) | uint32_t(TintField(c & 127, tl, amount, 127));
    return uint16_t(out);
}

// One of the eight loops, one per combination of changed fields: single colours up to a 16-byte
// boundary, blocks of eight on the aligned middle (which the compiler turns into vector code),
// single colours at the end.
template <bool Hue, bool Saturation, bool Lightness>
void TintLoop(uint16_t* colours, size_t count, int32_t th, int32_t ts, int32_t tl, int32_t amount)
{
    size_t i = 0;
    // At most seven colours are done singly before an address divisible by 16; the count check
    // ends the loop first for a shorter array.
    while (i < count && (reinterpret_cast<uintptr_t>(colours + i) & 15) != 0) {
        colours[i] = TintOne<Hue, Saturation, Lightness>(colours[i], th, ts, tl, amount);
        ++i;
    }
    for (; i + 8 <= count; i += 8) {
        uint16_t* block = colours + i;
        for (size_t k = 0; k < 8; ++k)
            block[k] = TintOne<Hue, Saturation, Lightness>(block[k], th, ts, tl, amount);
    }
    for (; i < count; ++i)
        colours[i] = TintOne<Hue, Saturation, Lightness>(colours[i], th, ts, tl, amount);
}

} // namespace

// Goes through the array version so that a single colour gets exactly the result it would get
// inside a part.
uint16_t ModelBuildJob::TintColour(uint16_t colour, const TintTargets& tint)
{
    uint16_t c = colour;
    TintColours(&c, 1, tint);
    return c;
}

void ModelBuildJob::TintColours(uint16_t* colours, size_t count, const TintTargets& tint)
{
    const int32_t th = tint.hue;
    const int32_t ts = tint.saturation;
    const int32_t tl = tint.lightness;
    const int32_t a = tint.amount;
    // A target of -1 leaves its field alone. Hue 20, saturation -1 and lightness 50 give 4 | 1 =
    // 5, the loop that changes hue and lightness. Choosing here keeps these tests out of the
    // per-colour loops.
    const int variant = (th != -1 ? 4 : 0) | (ts != -1 ? 2 : 0) | (tl != -1 ? 1 : 0);
    switch (variant) {
    case 0: return;
    case 1: return TintLoop<false, false, true>(colours, count, th, ts, tl, a);
    case 2: return TintLoop<false, true, false>(colours, count, th, ts, tl, a);
    case 3: return TintLoop<false, true, true>(colours, count, th, ts, tl, a);
    case 4: return TintLoop<true, false, false>(colours, count, th, ts, tl, a);
    case 5: return TintLoop<true, false, true>(colours, count, th, ts, tl, a);
    case 6: return TintLoop<true, true, false>(colours, count, th, ts, tl, a);
    default: return TintLoop<true, true, true>(colours, count, th, ts, tl, a);
    }
}

void ModelBuildJob::Tint(Model& model, const TintTargets& tint)
{
    for (MeshPartRef& modelPart : model.meshParts) {
        Vector<uint16_t>& colours = modelPart->geometry->faceColours;
        TintColours(colours.begin(), colours.Size(), tint);
    }
    for (QuadBatchPartRef& modelPart : model.quadParts) {
        Vector<uint16_t>& colours = modelPart->geometry->quadColours;
        TintColours(colours.begin(), colours.Size(), tint);
    }
}

void ModelBuildJob::MirrorAlongZ(Model& model)
{
    for (MeshPartRef& modelPart : model.meshParts) {
        MeshGeometry& g = *modelPart->geometry;
        for (Vector<uint16_t>& list : g.indexLists) {
            // Rounds down to whole triangles: of 8 indices the first 6 are handled and the last 2
            // stay as they are.
            const size_t whole = list.Size() / 3 * 3;
            // Negating z reverses the winding of every triangle. Swapping two corners, (4, 5, 6)
            // to (4, 6, 5), turns it back so that front faces stay front faces.
            for (size_t k = 0; k < whole; k += 3)
                std::swap(list[k + 1], list[k + 2]);
        }
        for (VertexPosition& p : g.positions)
            p.z = -p.z;
        for (VertexAttributes& a : g.attributes) {
            a.normal[2] = Negated(a.normal[2]);
            a.tangent[2] = Negated(a.tangent[2]);
            // A reflection also reverses the handedness of the tangent frame, kept as a sign in
            // the fourth component: 127 becomes -128 and any other value becomes 127.
            a.tangent[3] = a.tangent[3] == 127 ? int8_t(-128) : int8_t(127);
        }
        g.changed = 1;
    }
    for (QuadBatchPartRef& modelPart : model.quadParts) {
        for (QuadVertex& v : modelPart->geometry->vertices)
            v.centreZ = -v.centreZ;
        modelPart->geometry->changed = 1;
    }
    // Attachment points must follow the geometry, or they would stay on the unmirrored side.
    for (auto* list : {&model.triangleAttachments, &model.pointAttachments}) {
        for (SharedPtr<ModelPointRecord>& record : *list) {
            for (ModelPoint& p : record->points)
                p.z = -p.z;
        }
    }
}

void ModelBuildJob::ReplaceSlots(Model& model, const SlotReplacementSet& slots, Materials materials)
{
    // The four limits guard the parallel lists: a slot is handled when all of them have an entry
    // for it.
    const size_t slotCount =
        std::min({kSlotCount, slots.choices.Size(), slots.base.Size(), slots.variants.Size()});
    for (size_t g = 0; g < slotCount; ++g) {
        const Vector<uint16_t>& base = slots.base[g];
        const Vector<Vector<uint16_t>>& variants = slots.variants[g];
        const size_t positions = std::min(base.Size(), variants.Size());
        const uint8_t choice = slots.choices[g];
        // In slot g, base[k] is the value to look for and variants[k][choice] its replacement.
        // With choice 2, the third candidate of each position is taken. Later slots also match
        // values that earlier ones wrote.
        for (size_t k = 0; k < positions; ++k) {
            const Vector<uint16_t>& candidates = variants[k];
            // A choice beyond this position's candidates leaves the position unchanged; the others
            // in the slot are still tried.
            if (choice >= candidates.Size())
                continue;
            if (materials == Materials::Yes)
                ReplaceMaterial(model, MaterialOf(base[k]), MaterialOf(candidates[choice]));
            else
                ReplaceColour(model, base[k], candidates[choice]);
        }
    }
}

// Expects i to be a valid component index. False means the decode failed, in which case none of
// the edits below has run.
bool ModelBuildJob::EditComponent(Model& work, const ModelBuildInput& input, size_t i)
{
    const ByteBufferList::Entry& file = input.components[i];
    PacketBuffer data = PacketBuffer::View(file.data.begin(), file.data.Size());
    const PositionEdits edits(input, i);
    const bool componentScaled = edits.scaled;
    const Vector<float>* rotation = edits.rotation;
    const bool rotated = rotation != nullptr;
    const Vector<float>* translation = edits.translation;
    const bool translated = translation != nullptr;
    const Vector<float>* offset = edits.offset;
    const bool offsetMoved = offset != nullptr;
    // The request's scale is the last edit that moves positions: it is made in the pass that
    // bounds the component, at the end.
    const bool scaled = Differs(input.scale[0], 1.0f) || Differs(input.scale[1], 1.0f) || Differs(input.scale[2], 1.0f);
    // When nothing moves the positions before that scale, the decode scales and bounds them as it
    // reads them (the edits between touch colours and materials only).
    const bool boundedByDecode = !edits.Any();
    if (boundedByDecode) {
        if (work.DecodeAndComputeBounds(data, scaled ? input.scale : nullptr) != ModelDecodeStatus::Decoded)
            return false;
    } else if (work.Decode(data) != ModelDecodeStatus::Decoded) {
        return false;
    }

    // Scale comes before rotation and translation, so the translation is not scaled by it: x = 10
    // with factor 2 and translation 5 gives 25, not 30.
    if (componentScaled) {
        const float s = input.componentScales[i];
        work.Scale(s, s, s);
    }
    if (rotated)
        work.Rotate(EulerToQuaternion((*rotation)[0], (*rotation)[1], (*rotation)[2]));
    if (translated)
        work.Translate((*translation)[0], (*translation)[1], (*translation)[2]);
    if (i < input.componentRecolourPairs.Size()) {
        const Vector<int32_t>& pairs = input.componentRecolourPairs[i];
        // Pairs lie flat as from, to, from, to; an odd last entry is ignored, and -1 in either
        // half disables its pair.
        for (size_t k = 0; k + 1 < pairs.Size(); k += 2) {
            if (pairs[k] != -1 && pairs[k + 1] != -1)
                ReplaceColour(work, uint16_t(pairs[k]), uint16_t(pairs[k + 1]));
        }
    }
    if (i < input.componentRetexturePairs.Size()) {
        const Vector<int32_t>& pairs = input.componentRetexturePairs[i];
        for (size_t k = 0; k + 1 < pairs.Size(); k += 2) {
            // The -1 test comes before the narrowing. A pair can still name "no material" with
            // 65535, which MaterialOf maps to -1.
            if (pairs[k] != -1 && pairs[k + 1] != -1)
                ReplaceMaterial(work, MaterialOf(uint16_t(pairs[k])), MaterialOf(uint16_t(pairs[k + 1])));
        }
    }
    if (input.mirror != 0)
        MirrorAlongZ(work);
    // Placed after the mirror so that the offset keeps its direction while the translation is
    // flipped. Translation z 5 and offset z 3 take a mirrored vertex from 0 to 5, -5 and then -2.
    if (offsetMoved)
        work.Translate((*offset)[0], (*offset)[1], (*offset)[2]);
    // A non-empty guard list holds this recolour back unless the colours are marked as overridden.
    if (!input.recolourFrom.IsEmpty() && !input.recolourTo.IsEmpty() &&
        (input.coloursOverridden != 0 || input.recolourGuard.IsEmpty()))
        work.Recolour(input.recolourFrom, input.recolourTo);
    if (!input.retextureFrom.IsEmpty())
        work.Retexture(input.retextureFrom, input.retextureTo);
    // Slots are matched against the colours as recoloured above, and the tint below works on the
    // slots' result.
    if (!input.colourSlots.IsEmpty())
        ReplaceSlots(work, input.colourSlots, Materials::No);
    if (!input.materialSlots.IsEmpty())
        ReplaceSlots(work, input.materialSlots, Materials::Yes);
    // An amount of 0 would move no field, so the pass over all colours is skipped.
    if (input.tintAmount != 0)
        Tint(work, TintTargets {input.tintHue, input.tintSaturation, input.tintLightness, input.tintAmount});
    if (input.lightnessFactor != 0)
        work.ScaleLightness(input.lightnessFactor);
    // Exactly one branch supplies the bounds. Scaling here as well after a decode that scaled
    // would apply the factor twice: 2 would act as 4.
    if (boundedByDecode) {
        // Scaled and bounded by the decode.
    } else if (scaled) {
        work.ScaleAndComputeBounds(input.scale[0], input.scale[1], input.scale[2]);
    } else {
        work.ComputeBounds();
    }
    work.SetPartsRenderFlag(0);
    return true;
}

MeshCoordinates ModelBuildJob::ComposedCoordinates(const ModelBuildInput& input)
{
    // The decode reads whole numbers unscaled when no factor differs from 1, and otherwise
    // multiplies them by all three.
    const float* scale = input.scale;
    const bool scaled = Differs(scale[0], 1.0f) || Differs(scale[1], 1.0f) || Differs(scale[2], 1.0f);
    if (scaled) {
        for (int k = 0; k < 3; ++k) {
            // Written as a negated range so that NaN, which fails both comparisons, is caught too.
            // Zero, negative, subnormal and infinite factors also give Any.
            if (!(scale[k] >= FLT_MIN && scale[k] <= FLT_MAX))
                return MeshCoordinates::Any;
        }
    }
    // One component with a position edit decides for the whole model; without components the scale
    // alone decides.
    for (size_t i = 0; i < input.components.Size(); ++i) {
        if (PositionEdits(input, i).Any())
            return MeshCoordinates::Any;
    }
    return MeshCoordinates::Settled;
}

} // namespace hvn
