/*
 * Sets up which shader effects a model's parts may use and answers whether the model can be drawn
 * yet. For parts to receive new texture sets, SetPartResources has to run before
 * BuildPartEffectSets, which hands the sets out and derives each pass's effects from them, the
 * part flags and the label maps. The readiness queries then poll the texture sets and the pass
 * programs. Separately, ComputeLabelCentres averages vertex positions per label across the parts,
 * and SnapToTileGrid fits the footprint to 512-unit tiles.
 */
#include "models/Model.h"

#include "core/Vector3f.h"
#include "gl/DeviceCapabilities.h"
#include "gl/RenderDevice.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

namespace hvn {

namespace {

// Bits of a part's render-data flag word read here.
constexpr uint64_t kFlagBit0 = 1ull << 0;
constexpr uint64_t kFlagBit11 = 1ull << 11;
constexpr uint64_t kFlagBit13 = 1ull << 13;
constexpr uint64_t kHiddenFlag = 1ull << 10;

// These lists are starting points: BuildPartEffectSets applies its switches on top, so an id
// listed here can still be cleared for a given part.
constexpr std::initializer_list<uint8_t> kPass0Effects {71, 61, 59, 36};
constexpr std::initializer_list<uint8_t> kPass3Effects {71, 93, 57, 64, 59, 26, 65, 102, 82};
constexpr std::initializer_list<uint8_t> kPass4Effects {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 17, 71, 93,
    28, 73, 74, 20, 21, 22, 23, 24, 25, 51, 52, 29, 30, 31, 32, 33, 34, 35, 37, 27, 59,
    26, 61, 46, 47, 48, 97, 53, 49, 41, 57, 64, 60, 81, 42, 45, 95, 58, 65, 102};
constexpr std::initializer_list<uint8_t> kPass5Effects {0,  1,  2,  3,  4,  6,  8,  10, 11, 12,
                                                         13, 14, 16, 18, 17, 71, 28, 73, 74, 21,
                                                         22, 23, 24, 59, 26, 61, 58, 65};
constexpr std::initializer_list<uint8_t> kPass8Effects {71, 59, 26, 93};
constexpr std::initializer_list<uint8_t> kPass9Effects {71, 59, 26};
constexpr std::initializer_list<uint8_t> kQuadEffects {28, 46, 53, 60, 65, 71};

ShaderEffectSet SetOf(std::initializer_list<uint8_t> ids)
{
    ShaderEffectSet set;
    for (uint8_t id : ids)
        set.Set(id);
    return set;
}

// Off clears the effect rather than leaving it alone, so a switch overrides whatever the pass's
// list put in the set.
void Assign(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

int32_t DeviceShaderLevel()
{
    // With no device the level is 0, below the 3 that global environment mapping needs.
    const RenderDevice* device = RenderDevice::Get();
    return device != nullptr ? device->Caps().shaderLevel : 0;
}

// The texture set of part `index` from the model's resources (one shared entry, or one each).
const SharedPtr<PartTextureSet>& ResourceFor(const Vector<SharedPtr<PartTextureSet>>& resources, size_t index)
{
    // Static, so that the reference returned for an index past the end stays valid after the call.
    static const SharedPtr<PartTextureSet> none;
    if (resources.Size() == 1)
        return resources[0];
    return index < resources.Size() ? resources[index] : none;
}

bool GeometryHasLabels(const MeshGeometry& g)
{
    return g.labelMap.Size() != 0;
}

bool GeometryHasLabels(const QuadGeometry& g)
{
    return g.labelMap.Size() != 0;
}

// Adds the vertices of `g` to the centres of their labels: the positions are summed per label
// slot first, then each (label, slot) pair of the geometry's label table takes its slot's sums.
// Slots come from file bytes: a slot several labels share feeds each of them.
template <typename Geometry, typename PositionAt>
void SumLabelPositions(const Geometry& g, size_t vertexCount, PositionAt&& positionAt,
                       uint8_t (*slotAt)(const Geometry&, size_t), Vector<LabelCentre>& centres)
{
    // Slots are uint8_t, so 256 entries cover every value slotAt can return and the index needs no
    // check.
    std::array<LabelCentre, 256> slots {};
    for (size_t v = 0; v < vertexCount; ++v) {
        LabelCentre& slot = slots[slotAt(g, v)];
        const Vector3f p = positionAt(v);
        slot.x += p.x;
        slot.y += p.y;
        slot.z += p.z;
        ++slot.vertexCount;
    }
    // Two labels naming one slot both get its full sums: if slot 5 holds x sum 6 over 2 vertices,
    // labels 1 and 3 each gain 6 and 2. Adding rather than assigning lets a label collect vertices
    // from several slots and parts.
    for (const BoneMapEntry& pair : g.labelMap.entries) {
        if (pair.key >= centres.Size() || pair.slot >= slots.size())
            continue;
        const LabelCentre& slot = slots[pair.slot];
        LabelCentre& centre = centres[pair.key];
        centre.x += slot.x;
        centre.y += slot.y;
        centre.z += slot.z;
        centre.vertexCount += slot.vertexCount;
    }
}

uint8_t MeshSlotAt(const MeshGeometry& g, size_t v)
{
    // Has to choose the same array as positionAt in ComputeLabelCentres, float positions first and
    // packed ones otherwise, or slots and positions would come from different records.
    return g.positions.Size() != 0 ? g.positions[v].labelSlot : g.packedPositions[v].labelSlot;
}

uint8_t QuadSlotAt(const QuadGeometry& g, size_t v)
{
    return g.vertices[v].labelSlot;
}

} // namespace

// Resources are numbered over the quad parts first and the mesh parts after them, so with 2 quad
// parts the first drawn mesh takes entry 2, unless a single entry serves them all. With no
// resources the parts keep the texture sets they have. Allowed sets are rebuilt from their lists
// on each call, while pass mask bits are only added.
void Model::BuildPartEffectSets()
{
    const bool haveResources = !partResources.IsEmpty();
    size_t resourceIndex = 0;
    for (QuadBatchPartRef& quad : quadParts) {
        if (haveResources)
            quad->textureSet = ResourceFor(partResources, resourceIndex);
        ++resourceIndex;
        ShaderEffectSet& requested = quad->renderData.passes[4].allowed;
        requested = SetOf(kQuadEffects);
        if ((quad->renderData.flags & kFlagBit0) != 0)
            requested.Set(kEffectKV8Material);
        if (GeometryHasLabels(*quad->geometry)) {
            requested.Set(kEffectAnimationVertex);
            requested.Set(kEffectAnimationBillboard);
        }
        quad->renderData.passMask |= 1u << 4;
    }

    // The device is asked only for mesh parts to set up (a copy of a bare box has none).
    if (meshParts.IsEmpty())
        return;
    const bool globalEnvironment = DeviceShaderLevel() >= 3;
    for (MeshPartRef& mesh : meshParts) {
        const MeshGeometry& g = *mesh->geometry;
        // Skipped before the index advances, so a mesh without render data uses up no resource
        // entry.
        if (g.noRenderData != 0)
            continue;
        if (haveResources)
            mesh->textureSet = ResourceFor(partResources, resourceIndex);
        ++resourceIndex;
        PassRenderData& data = mesh->renderData;
        // Read after the texture set is handed out, since the atlas switches below must reflect
        // the new set.
        const bool textured = bool(mesh->textureSet);
        const bool labelled = GeometryHasLabels(g);
        const bool bit0 = (data.flags & kFlagBit0) != 0;
        const bool bit13 = (data.flags & kFlagBit13) != 0;
        const bool opaque = data.alphaMode == AlphaMode::Opaque;

        ShaderEffectSet& pass4 = data.passes[4].allowed;
        pass4 = SetOf(kPass4Effects);
        Assign(pass4, kEffectKV8Material, bit0);
        Assign(pass4, kEffectTextureAtlas, textured);
        pass4.Set(kEffectPointLighting);
        Assign(pass4, kEffectPointLightingVertexData, (data.flags & kFlagBit11) != 0);
        Assign(pass4, kEffectPointLightingSpecular, bit0);
        Assign(pass4, kEffectGlobalEnvironmentmapping, globalEnvironment);
        Assign(pass4, kEffectAnimationVertex, labelled);
        Assign(pass4, kEffectStippleTransparencyCutout, bit13);
        // Copied once all the switches of pass 4 are applied, so pass 2 differs from it only by
        // the clip plane effect.
        data.passes[2].allowed = pass4;
        data.passes[2].allowed.Set(kEffectClipPlane);
        data.passMask |= (1u << 2) | (1u << 4);

        // The depth, query and highlight passes: the pass's list with the material, atlas,
        // animation and vertex-colour switches; passes 0 and 5 differ from it as noted.
        auto shaded = [&](std::initializer_list<uint8_t> ids, uint32_t pass) -> ShaderEffectSet& {
            ShaderEffectSet& set = data.passes[pass].allowed;
            // The list replaces the whole set, so it must come before the switches. Callers may
            // then adjust the returned set further, as passes 3 and 0 do.
            set = SetOf(ids);
            Assign(set, kEffectKV8Material, bit0);
            Assign(set, kEffectTextureAtlas, textured);
            Assign(set, kEffectAnimationVertex, labelled);
            Assign(set, kEffectVertexColour, !opaque);
            data.passMask |= 1u << pass;
            return set;
        };
        Assign(shaded(kPass3Effects, 3), kEffectStippleTransparencyCutout, bit13);
        (void)shaded(kPass9Effects, 9);
        (void)shaded(kPass8Effects, 8);
        // The point-light shadow pass takes the atlas only for parts that are not opaque.
        Assign(shaded(kPass0Effects, 0), kEffectTextureAtlas, textured && !opaque);

        // The glow pass keeps its list's animation and vertex-colour effects.
        ShaderEffectSet& pass5 = data.passes[5].allowed;
        pass5 = SetOf(kPass5Effects);
        Assign(pass5, kEffectKV8Material, bit0);
        Assign(pass5, kEffectTextureAtlas, textured);
        data.passMask |= 1u << 5;
    }
}

void Model::SetPartResources(std::span<const SharedPtr<PartTextureSet>> resources)
{
    partResources.Clear();
    for (const SharedPtr<PartTextureSet>& resource : resources) {
        if (resource)
            partResources.PushBack(resource);
    }
}

// Polls each set not yet marked loaded and records the outcome in it, so a finished set is not
// queried again. The loop goes on past a pending set to let the later ones update their marks in
// the same call.
bool Model::AreResourcesReady()
{
    bool ready = true;
    for (SharedPtr<PartTextureSet>& resource : partResources) {
        PartTextureSet& set = *resource;
        if (set.loaded != 0)
            continue;
        bool pending = false;
        // A set without a source has nothing to wait for and counts as loaded.
        if (set.source != nullptr) {
            for (const PartTextureEntry& entry : set.materials) {
                if (set.source->AnyPending(entry.textureIds)) {
                    pending = true;
                    break;
                }
            }
        }
        set.loaded = pending ? 0 : 1;
        if (pending)
            ready = false;
    }
    return ready;
}

bool Model::IsReadyToDraw()
{
    if (state != ModelState::Finalised)
        return false;
    // A finalised model with no parts and no attachments is ready without polling its texture
    // sets.
    if (meshParts.IsEmpty() && quadParts.IsEmpty() && triangleAttachments.IsEmpty() && pointAttachments.IsEmpty())
        return true;
    return AreResourcesReady();
}

// Looks at mesh parts that are not hidden. One program that is not ready makes the answer false,
// and so does having such parts but no program in any pass slot. With no such part there is
// nothing to wait for and the answer is true.
bool Model::AreProgramsReady() const
{
    bool scanned = false;
    bool sawProgram = false;
    for (const MeshPartRef& mesh : meshParts) {
        if ((mesh->renderData.flags & kHiddenFlag) != 0)
            continue;
        scanned = true;
        for (const PassProgramSlot& slot : mesh->renderData.passes) {
            if (slot.entry == nullptr)
                continue;
            sawProgram = true;
            if (slot.entry->ready == 0)
                return false;
        }
    }
    return sawProgram || !scanned;
}

// Works in two steps: sums and vertex counts are gathered over all labelled parts, then divided
// once. A label with x sum 6 over 2 mesh vertices and 12 over 1 quad vertex ends at 18 / 3 = 6, so
// every vertex weighs the same whichever part it is in.
void Model::ComputeLabelCentres()
{
    int32_t largest = -1;
    for (const MeshPartRef& mesh : meshParts) {
        for (const BoneMapEntry& pair : mesh->geometry->labelMap.entries)
            largest = std::max<int32_t>(largest, pair.key);
    }
    for (const QuadBatchPartRef& quad : quadParts) {
        for (const BoneMapEntry& pair : quad->geometry->labelMap.entries)
            largest = std::max<int32_t>(largest, pair.key);
    }
    if (largest < 0)
        return;
    labelCentres.Clear();
    // Label keys index the list directly, hence one entry more than the largest key; keys no part
    // uses leave gaps.
    labelCentres.Resize(size_t(largest) + 1);

    for (const MeshPartRef& mesh : meshParts) {
        const MeshGeometry& g = *mesh->geometry;
        if (!GeometryHasLabels(g))
            continue;
        // The slots and positions of a packed geometry live in its packed records.
        const bool packed = g.positions.IsEmpty();
        const size_t count = packed ? g.packedPositions.Size() : g.positions.Size();
        const float scale = g.positionScale;
        auto positionAt = [&](size_t v) {
            if (!packed)
                return Vector3f {g.positions[v].x, g.positions[v].y, g.positions[v].z};
            const PackedPosition& p = g.packedPositions[v];
            // Packed coordinates are scaled back to model units so that they can be summed with
            // those of unpacked parts: 300 at scale 0.25 counts as 75.
            return Vector3f {float(p.x) * scale, float(p.y) * scale, float(p.z) * scale};
        };
        SumLabelPositions(g, count, positionAt, &MeshSlotAt, labelCentres);
    }
    for (const QuadBatchPartRef& quad : quadParts) {
        const QuadGeometry& g = *quad->geometry;
        if (!GeometryHasLabels(g))
            continue;
        auto positionAt = [&](size_t v) {
            return Vector3f {g.vertices[v].centreX, g.vertices[v].centreY, g.vertices[v].centreZ};
        };
        SumLabelPositions(g, g.vertices.Size(), positionAt, &QuadSlotAt, labelCentres);
    }
    for (LabelCentre& centre : labelCentres) {
        // Gaps between the used keys have no vertices, and dividing for them would be a division
        // by zero.
        if (centre.vertexCount <= 0)
            continue;
        const float inverse = 1.0f / float(centre.vertexCount);
        centre.x *= inverse;
        centre.y *= inverse;
        centre.z *= inverse;
    }
}

// Sizes are in tiles and the position is the footprint's centre. For x = 1000 and sizeX = 1 the
// corner is 1000 - 256 = 744, which lies in tile 1, so the footprint runs from 512 to 1023.
void Model::SnapToTileGrid(const Vector3f& position, int32_t sizeX, int32_t sizeZ)
{
    // The corner of the footprint, rounded down to whole units while a float still holds fractions.
    auto corner = [](float centre, int32_t size) {
        float value = centre - float(size) * 256.0f;
        // From 2^23 upward a float has no fraction bits left, so there is nothing to round.
        if (std::fabs(value) < 8388608.0f)
            value = std::floor(value);
        return value;
    };
    // Dividing as integers, toward zero; a corner past the int range saturates.
    auto tile = [](float value) {
        // Clamped as double because 2147483647 has no exact float form. The division then takes
        // corners from -511 to 511 to tile 0.
        const double clamped = std::clamp<double>(value, -2147483648.0, 2147483647.0);
        return int64_t(clamped) / 512;
    };
    // The tiles stay 64-bit so that adding the size and multiplying by 512 cannot overflow.
    const int64_t tileX = tile(corner(position.x, sizeX));
    const int64_t tileZ = tile(corner(position.z, sizeZ));
    footprint.minX = float(tileX * 512);
    footprint.minZ = float(tileZ * 512);
    // The maximum is the last unit inside the footprint, one less than where the next tile starts.
    footprint.maxX = float((tileX + sizeX) * 512 - 1);
    footprint.maxZ = float((tileZ + sizeZ) * 512 - 1);
}

} // namespace hvn
