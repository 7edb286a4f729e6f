/*
 * Holds one water surface's geometry, look and program slots, and files it into the render lists
 * as one item per matching pass. The full constructor turns a definition and its texture records
 * into uniform values, sets the effects each slot may use and creates the GPU buffers;
 * CreateBounded makes a surface with bounds but no triangles. Submit fetches the textures, works
 * out box and depth, prepares the program of each slot and adds the items. WaterRenderItem::Draw
 * reads the surface again later, so it has to stay alive until its items are drawn.
 */
#include "renderer/water/WaterSurface.h"

#include "gl/RenderDevice.h"
#include "gl/VertexAttributeSet.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/water/WaterRenderItem.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/TextureEffects.h"
#include "shaders/WaterProgramEffects.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace hvn {

namespace {

constexpr uint8_t kWaterBothCompileFlags = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;
constexpr uint8_t kMapCompileFlags = PassProgramSlot::kCompileParallel;
constexpr int32_t kKeyPassTag = 4;
constexpr int32_t kMapPassTag = 5;
constexpr uint8_t kKeyLayer = 0;

// The slots' sets persist between submissions, so a condition that turned false must clear its
// bit.
void AssignWaterEffect(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

// An index of -1 means no record and gives null; index 5 with five records, or a record that is
// not loaded, gives the default. The result points into the caller's data, so it must not be kept.
const WaterTextureRecord* RecordAt(int32_t index, std::span<const WaterTextureRecord> records,
                                   const WaterTextureRecord& defaultRecord)
{
    if (index == -1)
        return nullptr;
    if (index < 0 || size_t(index) >= records.size() || !records[size_t(index)].loaded)
        return &defaultRecord;
    return &records[size_t(index)];
}

// The shifts pick the byte of each channel: 0x80FF0040 with shifts 24, 16, 8, 0 gives about 0.502,
// 1, 0 and 0.251.
std::array<float, 4> UnpackColour(uint32_t packed, int rShift, int gShift, int bShift, int aShift)
{
    constexpr float kScale = 0.003921569f;
    return {float((packed >> rShift) & 0xFF) * kScale, float((packed >> gShift) & 0xFF) * kScale,
            float((packed >> bShift) & 0xFF) * kScale, float((packed >> aShift) & 0xFF) * kScale};
}

// 1 / value, or 0 where that is no positive finite number (a zero from the data would put
// infinity into a uniform).
float Reciprocal(float value)
{
    // Checking the inverse catches positive values so small that it overflows, such as 1e-39. NaN
    // fails the comparison and yields 0 too.
    const float inverse = 1.0f / value;
    return value > 0.0f && std::isfinite(inverse) ? inverse : 0.0f;
}

} // namespace

const VertexAttributeSet& WaterVertexFormat()
{
    return SharedLayouts::Water();
}

// Size 4 at scale 2 gives 1 / 8 = 0.125; a missing record gives 0, the same as an unusable
// product.
float WaterFlowFactor(const WaterTextureRecord* record, float scale)
{
    if (record == nullptr)
        return 0.0f;
    const float product = record->size * scale;
    // A zero size or scale would put infinity into the flow uniform and smear the flow maps.
    if (!(product > 0.0f) || !std::isfinite(product))
        return 0.0f;
    return 1.0f / product;
}

// `matrix` is kept as a pointer and read on each ModelMatrix call, so its 16 floats must outlive
// the surface; null is allowed. CreateBuffers works from the moved-in members, not from the
// parameters.
WaterSurface::WaterSurface(const std::array<float, 3>& boxMin, const std::array<float, 3>& boxMax, bool isReady,
                           const WaterDefinition& definition, std::span<const WaterTextureRecord> records,
                           const WaterTextureRecord& defaultRecord, std::vector<uint16_t> indexData,
                           std::vector<WaterVertex> vertexData, const float* matrix)
    : boundsMin(boxMin)
    , boundsMax(boxMax)
    , ready(isReady)
    , modelMatrix(matrix)
    , indices(std::move(indexData))
    , vertices(std::move(vertexData))
{
    ApplyDefinition(definition, records, defaultRecord);
    AssignEffectSets();
    CreateBuffers();
}

WaterSurface::~WaterSurface()
{
    // The slots and the layout go first, since the layout points at both buffers.
    programSlots.Clear();
    layout.Init();
    indexBuffer.Release();
    vertexBuffer.Release();
}

std::unique_ptr<WaterSurface> WaterSurface::CreateBounded(const WaterBoundsDescription& bounds)
{
    std::unique_ptr<WaterSurface> surface(new WaterSurface());
    surface->AssignEffectSets();
    const auto& q = bounds.rotation;
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // The quaternion is in (x, y, z, w) order and must have unit length for this to be a pure
    // rotation.
    const float rotation[3][3] = {
        {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w)},
        {2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w)},
        {2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y)},
    };
    const float centre[3] = {0.0f, bounds.height, 0.0f};
    // Summing the absolute row entries times the half sizes gives the axis-aligned box around the
    // turned one: sizes (100, 0, 40) turned 90 degrees about y give half extents 20, 0 and 50.
    for (size_t axis = 0; axis < 3; ++axis) {
        float half = 0.0f;
        for (size_t j = 0; j < 3; ++j)
            half += std::fabs(rotation[axis][j] * float(bounds.sizes[j]) * 0.5f);
        surface->boundsMin[axis] = centre[axis] - half;
        surface->boundsMax[axis] = centre[axis] + half;
    }
    surface->ready = true;
    return surface;
}

void WaterSurface::SetFlowTick(int32_t worldTick)
{
    // double holds each int32_t exactly, while float rounds above 2^24. With a period of 1000,
    // tick 12345 gives 345; a negative tick gives a negative remainder, and period 0 gives 0
    // instead of NaN.
    tick = flowPeriod > 0.0f ? float(std::fmod(double(worldTick), double(flowPeriod))) : 0.0f;
}

void WaterSurface::ApplyDefinition(const WaterDefinition& definition, std::span<const WaterTextureRecord> records,
                                   const WaterTextureRecord& defaultRecord)
{
    textureIds = definition.textureIds;
    const auto& index = definition.recordIndices;
    // The indices come in pairs, the second used only when the first is -1; an index out of range
    // does not fall through, because RecordAt answers it with the default record.
    const WaterTextureRecord* first = RecordAt(index[0], records, defaultRecord);
    if (first == nullptr)
        first = RecordAt(index[1], records, defaultRecord);
    const WaterTextureRecord* second = RecordAt(index[2], records, defaultRecord);
    if (second == nullptr)
        second = RecordAt(index[3], records, defaultRecord);
    if (first != nullptr)
        flowMeta = {WaterFlowFactor(first, definition.flowScales[0]), WaterFlowFactor(second, definition.flowScales[1]),
                    -1.0f, -1.0f};
    // A foam of 0 leaves foamScale as it was, which avoids a division by zero.
    if (definition.foam != 0.0f)
        foamScale = 1.0f / definition.foam;
    foamDepth = definition.foamDepth;
    normalBrdf = {0.0f, definition.normalBrdf[0], definition.normalBrdf[1], definition.normalBrdf[2]};
    colour = UnpackColour(definition.colourRgba, 24, 16, 8, 0);
    secondColour = UnpackColour(definition.colourArgb, 16, 8, 0, 24);
    const std::array<float, 4> specular = UnpackColour(definition.specularRgb, 16, 8, 0, 24);
    specularColour = {specular[0], specular[1], specular[2]};
    reflectionStrength = definition.reflectionStrength;
    normalMapStrengths = definition.normalMapStrengths;
    flowMotion = {definition.flowDistance, Reciprocal(definition.flowPeriod), 0.0f, definition.heightOffset};
    // A period whose inverse was rejected becomes 0 here, so SetFlowTick holds the tick at 0, in
    // step with the zero in flowMotion.
    flowPeriod = flowMotion[1] != 0.0f ? definition.flowPeriod : 0.0f;
    const float c = std::cos(definition.uvRotation);
    const float s = std::sin(definition.uvRotation);
    uvRotation = {c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};
    shoreFoamFactor = Reciprocal(definition.foamDepth);
    shoreFoamColour = secondColour;
    // Without a usable foam depth the shore foam's alpha is cleared as well; secondColour keeps
    // its own, as this is a copy.
    if (shoreFoamFactor == 0.0f)
        shoreFoamColour[3] = 0.0f;
}

// The lit slot has to be filled first, because the reflected and caustics slots start as copies of
// it. Their texture bits start cleared, and MakeSortKey sets the normal and foam bits once
// textures are held. The map slot takes its own list.
void WaterSurface::AssignEffectSets()
{
    const std::span<const uint8_t> water = WaterEffectIds();
    const ShaderEffectSet lit = ShaderEffectSet::FromIdList(water.data(), water.size());
    const std::span<const uint8_t> map = WaterMapEffectIds();
    programSlots[kLitSlot].allowed = lit;
    programSlots[kLitSlot].allowed.Clear(kEffectWaterNormalMaps);
    programSlots[kLitSlot].allowed.Clear(kEffectWaterDiffuseMaps);
    programSlots[kLitSlot].allowed.Clear(kEffectWaterFoamMap);
    programSlots[kMapSlot].allowed = ShaderEffectSet::FromIdList(map.data(), map.size());
    programSlots[kReflectedSlot].allowed = programSlots[kLitSlot].allowed;
    programSlots[kReflectedSlot].allowed.Set(kEffectClipPlane);
    programSlots[kReflectedSlot].allowed.Set(kEffectClipPlaneClamp);
    programSlots[kCausticsSlot].allowed = programSlots[kLitSlot].allowed;
    programSlots[kCausticsSlot].allowed.Set(kEffectCaustics);
    programSlots[kCausticsSlot].allowed.Set(kEffectCausticsCompute);
    programSlots[kCausticsSlot].allowed.Set(kEffectCausticsStencil);
    passMask = kPassMask;
}

void WaterSurface::CreateBuffers()
{
    m_indexCount = indices.size();
    // Without a device (tools, headless tests) the surface keeps its data and no buffer exists.
    if (RenderDevice::Get() == nullptr || RenderDevice::CurrentThreadContext() == nullptr)
        return;
    if (!indices.empty()) {
        const auto bytes = uint32_t(indices.size() * sizeof(uint16_t));
        // A failed index buffer sets the count to 0, and both Submit and Draw skip a surface with
        // fewer than three indices.
        if (!indexBuffer.Create(bytes, indices.data(), GL_UNSIGNED_SHORT))
            m_indexCount = 0;
    }
    if (!vertices.empty()) {
        const auto bytes = uint32_t(vertices.size() * sizeof(WaterVertex));
        if (!vertexBuffer.CreateVertexBuffer(bytes, vertices.data()))
            vertexBuffer.Release();
    }
    if (m_indexCount != 0) {
        layout.Assign(&WaterVertexFormat(), &vertexBuffer);
        layout.indexBuffer = &indexBuffer;
    }
}

// Levels up to 2 need no textures and count as complete. Above that, each named texture is fetched
// again on every call; a miss makes the answer false, but the other textures are kept, as is one
// the role held before.
bool WaterSurface::AcquireTextures(const WaterTextureFetch& fetch, int32_t qualityLevel)
{
    if (qualityLevel <= 2)
        return true;
    bool all = true;
    for (size_t role = 0; role < textures.size(); ++role) {
        if (textureIds[role] == -1)
            continue;
        SharedPtr<GpuTexture> texture = fetch ? fetch(textureIds[role]) : SharedPtr<GpuTexture>();
        if (texture)
            textures[role] = std::move(texture);
        else
            all = false;
    }
    return all;
}

Matrix44 WaterSurface::ModelMatrix() const
{
    Matrix44 matrix;
    if (modelMatrix != nullptr)
        std::memcpy(matrix.m, modelMatrix, sizeof matrix.m);
    return matrix;
}

OrientedBox WaterSurface::WorldBox() const
{
    OrientedBox box;
    // Minimum and maximum become centre and half extent: -20 and 60 give 20 and 40. The indexing
    // relies on x, y and z being adjacent floats.
    for (size_t i = 0; i < 3; ++i) {
        (&box.centre.x)[i] = (boundsMin[i] + boundsMax[i]) * 0.5f;
        (&box.halfExtents.x)[i] = (boundsMax[i] - boundsMin[i]) * 0.5f;
    }
    box.centre.w = 1.0f;
    box.halfExtents.w = 0.0f;
    OrientedBox::Transform(box, ModelMatrix());
    return box;
}

// The order matters: the allowed set decides the active one, Prepare works on the active set, and
// the key packs the resulting program id. Without a cache the key takes the id the slot already
// has.
RenderSortKey WaterSurface::MakeSortKey(uint32_t mode, PassProgramSlot& slot, const ShaderEffectSet& viewEffects,
                                        const SortKeyServices& services, float reflectionWeight, float depth)
{
    ShaderEffectSet& allowed = slot.allowed;
    // Environment mapping is left out only when the reflection effect is on at full weight and the
    // skybox texture is not visible; a weight of 0.4 brings it in.
    AssignWaterEffect(allowed, kEffectGlobalEnvironmentmapping,
           reflectionWeight < 1.0f || !viewEffects.Has(kEffectReflection)
               || viewEffects.Has(kEffectSkyboxTextureVisible));
    AssignWaterEffect(allowed, kEffectWaterNormalMaps, bool(textures[kFlow1]) || bool(textures[kFlow2]));
    allowed.Clear(kEffectWaterDiffuseMaps);
    AssignWaterEffect(allowed, kEffectWaterFoamMap, bool(textures[kFoam]));
    slot.ComputeActive(viewEffects);
    if (services.cache != nullptr)
        slot.Prepare(services.effectObjects, *services.cache, uint32_t(ProgramKind::Water), WaterVertexFormat(),
                     kKeyPassTag, kWaterBothCompileFlags);
    return PackRenderSortKey(mode, kCategory, slot.ProgramId(), kKeyLayer, depth);
}

void WaterSurface::SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                                       const ShaderEffectSet& effects)
{
    SortKeyServices services;
    float weight = 1.0f;
    if (renderer != nullptr) {
        services.cache = &renderer->Programs();
        services.effectObjects = &renderer->Effects();
        weight = renderer->Effects().EffectAs<ReflectionEffect>(kEffectReflection).contribution;
    }
    Submit(lists, view, effects, services, weight);
}

void WaterSurface::Submit(RenderItemLists& lists, const RenderView& view, const ShaderEffectSet& effects,
                          const SortKeyServices& services, float reflectionWeight)
{
    if (!ready || m_indexCount < 3)
        return;
    // Without a fetcher the level is passed as 0, which AcquireTextures accepts untextured. With
    // one, a single missing texture keeps the surface out of this submission, and the next one
    // tries again.
    if (!AcquireTextures(m_fetch, m_fetch ? m_qualityLevel : 0))
        return;
    if ((passMask & view.ViewMask()) == 0)
        return;
    const OrientedBox box = WorldBox();
    const Matrix44& viewMatrix = view.camera.view;
    // Column 2 of the view matrix measures the distance along the view direction; a centre behind
    // the camera is clamped to 0.
    const float depth = std::max(0.0f, box.centre.x * viewMatrix.m[2] + box.centre.y * viewMatrix.m[6]
                                           + box.centre.z * viewMatrix.m[10] + viewMatrix.m[14]);
    const Matrix44 model = ModelMatrix();
    auto add = [&](uint32_t slotIndex, uint32_t passId, uint32_t bucket, RenderSortKey key, float lift) {
        lists.Add(key, WaterRenderItem::Create(this, slotIndex, box, depth, model, lift), this, bucket, passId);
    };
    constexpr uint32_t kSharedBucket = 3;
    constexpr uint32_t kRefractedBucket = 4;
    for (const RenderPass* pass : view.Passes()) {
        switch (pass->Id()) {
        // Items for pass 2 carry pass id 6, which Draw knows as kReflectedPass and for which it
        // leaves the blend alone.
        case 2: {
            PassProgramSlot& slot = programSlots[kReflectedSlot];
            const uint32_t mode = lists.Bucket(2, kSharedBucket).sortMode;
            add(kReflectedSlot, 6, kSharedBucket, MakeSortKey(mode, slot, effects, services, reflectionWeight, depth),
                0.0f);
            break;
        }
        case 4: {
            // Refraction moves the lit item from bucket 3 to bucket 4, and Draw makes it opaque
            // under the same condition.
            const uint32_t bucket = effects.Has(kEffectRefraction) ? kRefractedBucket : kSharedBucket;
            PassProgramSlot& slot = programSlots[kLitSlot];
            const uint32_t mode = lists.Bucket(4, bucket).sortMode;
            add(kLitSlot, 4, bucket, MakeSortKey(mode, slot, effects, services, reflectionWeight, depth), 0.0f);
            break;
        }
        case 5: {
            // The map slot goes around MakeSortKey, whose texture and environment bits would alter
            // its own effect list. ComputeActive and Prepare still have to come before ProgramId
            // is read.
            PassProgramSlot& slot = programSlots[kMapSlot];
            slot.ComputeActive(effects);
            if (services.cache != nullptr)
                slot.Prepare(services.effectObjects, *services.cache, uint32_t(ProgramKind::Water),
                             WaterVertexFormat(), kMapPassTag, kMapCompileFlags);
            const uint32_t mode = lists.Bucket(5, kSharedBucket).sortMode;
            add(kMapSlot, 5, kSharedBucket, PackRenderSortKey(mode, kCategory, slot.ProgramId(), kKeyLayer, depth),
                WaterRenderItem::kMapPassLift);
            break;
        }
        case 7: {
            PassProgramSlot& slot = programSlots[kCausticsSlot];
            const uint32_t mode = lists.Bucket(7, kSharedBucket).sortMode;
            add(kCausticsSlot, 7, kSharedBucket,
                MakeSortKey(mode, slot, effects, services, reflectionWeight, depth), 0.0f);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace hvn
