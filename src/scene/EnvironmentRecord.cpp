#include "scene/EnvironmentRecord.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "core/ReportHook.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

// The scattering colours every record starts from, A, B and C.
constexpr float kScatteringA[3] = {0.3f, 0.3f, 0.3f};
constexpr float kScatteringB[3] = {0.3f, 0.3f, 0.5f};
constexpr float kScatteringC[3] = {0.6f, 0.6f, 0.6f};
constexpr float kRendererTargets[6] = {0.01f, 1.5f, 0.55f, 0.0f, 3.0f, 0.5f};

bool ReadFlag(PacketBuffer& buffer)
{
    return buffer.ReadU8() == 1;
}

uint64_t Combine(uint64_t seed, uint64_t value)
{
    return seed ^ (value + 0x9e3779b9ull + (seed << 6) + (seed >> 2));
}

// A float's 32-bit pattern mixed to 64 bits; both zeros hash as 0.
uint64_t FloatKey(float value)
{
    if (value == 0.0f)
        return 0;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    uint64_t x = bits;
    x = (x ^ (x >> 33)) * 0xff51afd7ed558ccdull;
    x = (x ^ (x >> 33)) * 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

uint64_t CombineFloats(uint64_t seed, const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        seed = Combine(seed, FloatKey(values[i]));
    return seed;
}

bool SameFloats(const float* a, const float* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

void UnpackColour(uint32_t value, float out[3])
{
    out[0] = float((value >> 16) & 0xff) / 255.0f;
    out[1] = float((value >> 8) & 0xff) / 255.0f;
    out[2] = float(value & 0xff) / 255.0f;
}

} // namespace

EnvironmentRecord::EnvironmentRecord()
    : SunColour(0xffffffffu)
    , SunDirection {-50.0f, 60.0f, -60.0f}
    , SunScales {1.15234375f, 0.69921875f, 1.2f}
    , SunlightShadowValue(1.0f)
    , FogEnabled(true)
    , FogColour(0xc8c0a8ffu)
    , FogOffset(0)
    , FogDistance(0.0f)
    , FogParams {32.0f, 8.0f, 0.0f}
    , ScatteringColours {}
    , ScatteringParams {0.00001f, 17500.0f, 8.0f, 1.5f}
    , ScatteringEnabled(true)
    , VolumetricParams {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 40.0f}
    , VolumetricColours {{1.0f, 0.7f, 0.5f}, {0.025f, 0.025f, 0.025f}}
    , volumetricExtra {1.0f, 1.0f}
    , RendererFlag(true)
    , RendererMode(3)
    , RendererValues {}
    , rendererSwitch(1)
    , RendererTriple {0.0f, 0.0f, 0.0f}
    , SkyBoxId(-1)
    , EnvironmentTextureFlag(false)
    , EnvironmentTextureId(-1)
    , textureScale(1.0f)
    , TextureLayerIds {-1, -1, -1}
    , TextureLayerWeights {0.0f, 0.0f, 0.0f}
{
    std::memcpy(ScatteringColours[0], kScatteringA, sizeof kScatteringA);
    std::memcpy(ScatteringColours[1], kScatteringB, sizeof kScatteringB);
    std::memcpy(ScatteringColours[2], kScatteringC, sizeof kScatteringC);
    for (size_t i = 0; i < 6; ++i) {
        RendererValues[i].startValue = kRendererTargets[i];
        RendererValues[i].target = kRendererTargets[i];
    }
}

SharedPtr<EnvironmentRecord> EnvironmentRecord::CreateDefault()
{
    return MakePooledShared<EnvironmentRecord, PoolCapacity::kEnvironmentRecord>();
}

const SharedPtr<EnvironmentRecord>& EnvironmentRecord::ProcessDefault()
{
    static const SharedPtr<EnvironmentRecord> record = MakeHeapShared<EnvironmentRecord>();
    return record;
}

bool EnvironmentRecord::Decode(EnvironmentRecord& record, PacketBuffer& buffer)
{
    record = EnvironmentRecord();
    if (buffer.Remaining() < kFileSize) {
        static std::atomic<bool> reported {false};
        if (!reported.exchange(true))
            Report("Environment file too short", __FILE__, __LINE__, "%zu bytes, %zu needed; defaults used",
                   buffer.Remaining(), kFileSize);
        return false;
    }
    record.SunColour = (buffer.ReadU32() << 8) | 0xffu;
    record.SunDirection[0] = float(buffer.ReadS16());
    record.SunDirection[1] = -float(buffer.ReadS16());
    record.SunDirection[2] = float(buffer.ReadS16());
    for (float& scale : record.SunScales)
        scale = float(buffer.ReadU16()) * 0.00390625f;
    record.SunlightShadowValue = buffer.ReadF32();
    record.FogColour = (buffer.ReadU32() << 8) | 0xffu;
    record.FogOffset = int32_t(buffer.ReadU16());
    record.FogEnabled = ReadFlag(buffer);
    record.FogDistance = buffer.ReadF32();
    for (float& value : record.FogParams)
        value = buffer.ReadF32();
    if (!record.FogEnabled) {
        record.FogOffset = 0;
        record.FogDistance = std::numeric_limits<float>::max();
    }
    record.ScatteringEnabled = ReadFlag(buffer);
    for (float& value : record.ScatteringParams)
        value = buffer.ReadF32();
    // The file holds C, then A, then B.
    for (size_t triple : {size_t(2), size_t(0), size_t(1)})
        for (float& value : record.ScatteringColours[triple])
            value = buffer.ReadF32();
    if (!record.ScatteringEnabled) {
        record.ScatteringParams[0] = 0.0f;
        for (size_t i = 0; i < 3; ++i) {
            record.ScatteringColours[0][i] = 0.0f;
            record.ScatteringColours[1][i] = 0.0f;
        }
    }
    for (float& value : record.VolumetricParams)
        value = buffer.ReadF32();
    UnpackColour(buffer.ReadU32(), record.VolumetricColours[0]);
    UnpackColour(buffer.ReadU32(), record.VolumetricColours[1]);
    record.RendererFlag = ReadFlag(buffer);
    record.RendererMode = int32_t(buffer.ReadU8());
    for (size_t index : {size_t(0), size_t(1), size_t(2), size_t(4), size_t(5)}) {
        record.RendererValues[index].target = buffer.ReadF32();
        record.RendererValues[index].endTime = 0;
    }
    float candidates[6];
    for (float& value : candidates)
        value = buffer.ReadF32();
    for (size_t i = 0; i < 3; ++i) {
        const float q = candidates[3 + i];
        record.RendererTriple[i] = q == 0.0f || std::isnan(q) ? candidates[i] : q;
    }
    record.SkyBoxId = buffer.ReadS16();
    record.EnvironmentTextureId = buffer.ReadS16();
    record.EnvironmentTextureFlag = ReadFlag(buffer);
    record.TextureLayerIds = {-1, -1, -1};
    record.TextureLayerWeights = {0.0f, 0.0f, 0.0f};
    // Each pair has its own element: the first pair element 0, the second element 1.
    for (size_t pair = 0; pair < 2; ++pair) {
        record.TextureLayerIds[pair] = buffer.ReadS16();
        record.TextureLayerWeights[pair] = buffer.ReadF32();
    }
    return true;
}

SharedPtr<EnvironmentRecord> EnvironmentRecord::DecodeShared(const uint8_t* bytes, size_t size)
{
    SharedPtr<EnvironmentRecord> record = CreateDefault();
    if (!record)
        return record;
    PacketBuffer buffer = PacketBuffer::View(bytes, size);
    (void)Decode(*record, buffer);
    return record;
}

bool EnvironmentRecord::Equals(const EnvironmentRecord& a, const EnvironmentRecord& b)
{
    for (size_t i = 0; i < 6; ++i)
        if (!(a.RendererValues[i].target == b.RendererValues[i].target))
            return false;
    for (size_t i = 0; i < 3; ++i)
        if (a.resources[i].Get() != b.resources[i].Get())
            return false;
    return a.SunColour == b.SunColour && SameFloats(a.SunDirection, b.SunDirection, 3) &&
           SameFloats(a.SunScales, b.SunScales, 3) && a.SunlightShadowValue == b.SunlightShadowValue &&
           a.FogColour == b.FogColour && a.FogOffset == b.FogOffset && a.FogEnabled == b.FogEnabled &&
           a.FogDistance == b.FogDistance && SameFloats(a.FogParams, b.FogParams, 3) &&
           a.ScatteringEnabled == b.ScatteringEnabled && SameFloats(a.ScatteringParams, b.ScatteringParams, 4) &&
           SameFloats(&a.ScatteringColours[0][0], &b.ScatteringColours[0][0], 9) && a.RendererFlag == b.RendererFlag &&
           SameFloats(a.RendererTriple, b.RendererTriple, 3) && a.SkyBoxId == b.SkyBoxId &&
           a.EnvironmentTextureId == b.EnvironmentTextureId &&
           a.EnvironmentTextureFlag == b.EnvironmentTextureFlag && a.TextureLayerIds == b.TextureLayerIds &&
           SameFloats(a.TextureLayerWeights.data(), b.TextureLayerWeights.data(), 3) &&
           a.rendererSwitch == b.rendererSwitch && a.textureScale == b.textureScale;
}

uint64_t EnvironmentRecord::Hash(const EnvironmentRecord& r)
{
    // Partial seeds per group, then combined in a fixed order.
    uint64_t sun = Combine(0, r.SunColour);
    sun = CombineFloats(sun, r.SunDirection, 3);
    sun = CombineFloats(sun, r.SunScales, 3);
    sun = Combine(sun, FloatKey(r.SunlightShadowValue));

    uint64_t fog = Combine(0, r.FogColour);
    fog = Combine(fog, uint32_t(r.FogOffset));
    fog = Combine(fog, r.FogEnabled ? 1 : 0);
    fog = Combine(fog, FloatKey(r.FogDistance));
    fog = CombineFloats(fog, r.FogParams, 3);

    uint64_t scattering = Combine(0, r.ScatteringEnabled ? 1 : 0);
    scattering = CombineFloats(scattering, r.ScatteringParams, 4);
    scattering = CombineFloats(scattering, &r.ScatteringColours[0][0], 9);

    uint64_t renderer = Combine(0, r.RendererFlag ? 1 : 0);
    for (const SmoothedFloat& value : r.RendererValues)
        renderer = Combine(renderer, FloatKey(value.target));
    renderer = CombineFloats(renderer, r.RendererTriple, 3);

    uint64_t textures = Combine(0, uint32_t(r.SkyBoxId));
    textures = Combine(textures, uint32_t(r.EnvironmentTextureId));
    textures = Combine(textures, r.EnvironmentTextureFlag ? 1 : 0);
    for (int32_t id : r.TextureLayerIds)
        textures = Combine(textures, uint32_t(id));
    textures = CombineFloats(textures, r.TextureLayerWeights.data(), 3);
    textures = Combine(textures, FloatKey(r.textureScale));

    uint64_t seed = Combine(0, sun);
    seed = Combine(seed, fog);
    seed = Combine(seed, scattering);
    seed = Combine(seed, renderer);
    return Combine(seed, textures);
}

} // namespace hvn
