/*
 * Changes the colours, materials and lightness of a model's parts in place. Colours are stored in
 * the part's geometry, while material ids and grey levels are stored in its draw ranges, so each
 * method walks the mesh parts and then the quad parts and edits one or both places. Replacement
 * lists are read as pairs by index.
 */
#include "models/Model.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr uint16_t kNoMaterial16 = 0xFFFF;

// Extra entries of the longer list are ignored.
size_t PairCount(const Vector<uint16_t>& from, const Vector<uint16_t>& to)
{
    return std::min(from.Size(), to.Size());
}

// Pairs run one after another over the already changed colours, so they chain: with 1 to 2 and
// then 2 to 3, a face of colour 1 ends as 3.
void ReplaceColours(Vector<uint16_t>& colours, const Vector<uint16_t>& from, const Vector<uint16_t>& to)
{
    for (size_t pair = 0; pair < PairCount(from, to); ++pair) {
        for (uint16_t& colour : colours) {
            if (colour == from[pair])
                colour = to[pair];
        }
    }
}

int32_t MaterialIdOf(uint16_t value)
{
    return value == kNoMaterial16 ? -1 : int32_t(value);
}

// Lightness is the low 7 bits, and a factor of 128 leaves it unchanged. Lightness 100 with factor
// 64 gives 50; with factor 192 it would give 150 and is capped at 127, since a larger value would
// spill into the upper bits.
void ScaleColours(Vector<uint16_t>& colours, uint16_t factor)
{
    for (uint16_t& colour : colours) {
        const uint32_t lightness = std::min<uint32_t>(127, (uint32_t(colour & 0x7F) * factor) >> 7);
        colour = uint16_t((colour & 0xFF80) | lightness);
    }
}

void SetGreyLevels(Vector<DrawRange>& ranges, uint16_t factor)
{
    for (DrawRange& range : ranges)
        range.greyLevel = int16_t(factor); // a factor above 32767 keeps its 16-bit pattern
}

} // namespace

void Model::Recolour(const Vector<uint16_t>& from, const Vector<uint16_t>& to)
{
    if (from.IsEmpty() || to.IsEmpty())
        return;
    for (MeshPartRef& meshPart : meshParts)
        ReplaceColours(meshPart->geometry->faceColours, from, to);
    for (QuadBatchPartRef& quadPart : quadParts)
        ReplaceColours(quadPart->geometry->quadColours, from, to);
}

void Model::Retexture(const Vector<uint16_t>& from, const Vector<uint16_t>& to)
{
    if (from.IsEmpty() || to.IsEmpty())
        return;
    const size_t pairs = PairCount(from, to);
    for (MeshPartRef& meshPart : meshParts) {
        // Pairs chain here just as they do for colours, so their order matters.
        for (size_t pair = 0; pair < pairs; ++pair) {
            for (DrawRange& range : meshPart->drawRanges) {
                if (range.materialId == MaterialIdOf(from[pair]))
                    range.materialId = MaterialIdOf(to[pair]);
            }
        }
    }
    for (QuadBatchPartRef& quadPart : quadParts) {
        for (size_t pair = 0; pair < pairs; ++pair) {
            for (DrawRange& range : quadPart->drawRanges) {
                if (range.materialId == MaterialIdOf(from[pair]))
                    range.materialId = MaterialIdOf(to[pair]);
                if (range.secondMaterialId == MaterialIdOf(from[pair]))
                    range.secondMaterialId = MaterialIdOf(to[pair]);
            }
        }
    }
}

// Repeated calls add up for the colours, which are scaled from their current value, but not for
// the grey level, which just takes the last factor.
void Model::ScaleLightness(uint16_t factor)
{
    for (MeshPartRef& meshPart : meshParts) {
        ScaleColours(meshPart->geometry->faceColours, factor);
        SetGreyLevels(meshPart->drawRanges, factor);
    }
    for (QuadBatchPartRef& quadPart : quadParts) {
        ScaleColours(quadPart->geometry->quadColours, factor);
        SetGreyLevels(quadPart->drawRanges, factor);
    }
}

} // namespace hvn
