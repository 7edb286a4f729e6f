/*
 * Builds environment records, fills them from their packed binary form and compares them by value.
 * The constructor sets the built-in values and Decode starts from them again, so a short buffer,
 * or a field the file does not carry, ends at its default. DecodeShared joins the two: it takes a
 * record from CreateDefault and runs Decode on it. Equals and Hash must stay in step: whatever
 * Hash mixes in has to be compared by Equals, or equal records could hash apart.
 */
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

// Only a byte of exactly 1 counts as set; 0, 2 and 255 all read as false.
bool ReadFlag(PacketBuffer& buffer)
{
    return buffer.ReadU8() == 1;
}

// Folds one value into a running hash. The shifted seed makes the result depend on the order of
// the calls, and the unsigned sums simply wrap.
uint64_t Combine(uint64_t seed, uint64_t value)
{
    return seed ^ (value + 0x9e3779b9ull + (seed << 6) + (seed >> 2));
}

// A float's 32-bit pattern mixed to 64 bits; both zeros hash as 0.
uint64_t FloatKey(float value)
{
    // Minus zero has a nonzero bit pattern yet compares equal to plus zero in Equals, so without
    // this test two equal records could hash differently.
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

// A NaN on either side makes the arrays differ, so a record with a NaN in a compared field does
// not even equal itself.
bool SameFloats(const float* a, const float* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// The top byte is ignored and the other three map from 0..255 to 0..1: 0x00ff8000 gives 1.0, about
// 0.502 and 0.0.
void UnpackColour(uint32_t value, float out[3])
{
    out[0] = float((value >> 16) & 0xff) / 255.0f;
    out[1] = float((value >> 8) & 0xff) / 255.0f;
    out[2] = float(value & 0xff) / 255.0f;
}

} // namespace

EnvironmentRecord::EnvironmentRecord()
    : sunColour(0xffffffffu)
    , sunDirection {-50.0f, 60.0f, -60.0f}
    , sunScales {1.15234375f, 0.69921875f, 1.2f}
    , sunlightShadowValue(1.0f)
    , fogEnabled(true)
    , fogColour(0xc8c0a8ffu)
    , fogOffset(0)
    , fogDistance(0.0f)
    , fogParams {32.0f, 8.0f, 0.0f}
    , scatteringColours {}
    , scatteringParams {0.00001f, 17500.0f, 8.0f, 1.5f}
    , scatteringEnabled(true)
    , volumetricParams {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 0.8f, 40.0f}
    , volumetricColours {{1.0f, 0.7f, 0.5f}, {0.025f, 0.025f, 0.025f}}
    , volumetricExtra {1.0f, 1.0f}
    , rendererFlag(true)
    , rendererMode(3)
    , rendererValues {}
    , rendererSwitch(1)
    , rendererTriple {0.0f, 0.0f, 0.0f}
    , skyBoxId(-1)
    , environmentTextureFlag(false)
    , environmentTextureId(-1)
    , textureScale(1.0f)
    , textureLayerIds {-1, -1, -1}
    , textureLayerWeights {0.0f, 0.0f, 0.0f}
{
    std::memcpy(scatteringColours[0], kScatteringA, sizeof kScatteringA);
    std::memcpy(scatteringColours[1], kScatteringB, sizeof kScatteringB);
    std::memcpy(scatteringColours[2], kScatteringC, sizeof kScatteringC);
    // Start and target begin alike. Decode later replaces targets but leaves startValue at the
    // built-in number.
    for (size_t i = 0; i < 6; ++i) {
        rendererValues[i].startValue = kRendererTargets[i];
        rendererValues[i].target = kRendererTargets[i];
    }
}

SharedPtr<EnvironmentRecord> EnvironmentRecord::CreateDefault()
{
    return MakePooledShared<EnvironmentRecord, PoolCapacity::kEnvironmentRecord>();
}

const SharedPtr<EnvironmentRecord>& EnvironmentRecord::ProcessDefault()
{
    // Initialised once, on the first call, even when several threads arrive together. All callers
    // share this one record, so a change made through it would reach each of them.
    static const SharedPtr<EnvironmentRecord> record = MakeHeapShared<EnvironmentRecord>();
    return record;
}

bool EnvironmentRecord::Decode(EnvironmentRecord& record, PacketBuffer& buffer)
{
    // The assignment also resets what the file does not carry, such as the resource slots and
    // textureScale, so a reused record keeps nothing from its earlier use.
    record = EnvironmentRecord();
    // This single check covers all the reads below, whose sizes add up to kFileSize. Adding or
    // removing a read means changing that constant too.
    if (buffer.Remaining() < kFileSize) {
        static std::atomic<bool> reported {false};
        // The atomic exchange lets one caller through, even if two threads meet short files at the
        // same moment.
        if (!reported.exchange(true))
            Report("Environment file too short", __FILE__, __LINE__, "%zu bytes, %zu needed; defaults used",
                   buffer.Remaining(), kFileSize);
        return false;
    }
    // The shift drops the top byte and makes room for a low byte of 0xff: 0x00c8c0a8 becomes
    // 0xc8c0a8ff.
    record.sunColour = (buffer.ReadU32() << 8) | 0xffu;
    record.sunDirection[0] = float(buffer.ReadS16());
    // The file's y has the opposite sign: a stored -60 becomes 60.
    record.sunDirection[1] = -float(buffer.ReadS16());
    record.sunDirection[2] = float(buffer.ReadS16());
    // Fixed point with 8 fraction bits: 256 gives 1.0, and 295 gives 1.15234375.
    for (float& scale : record.sunScales)
        scale = float(buffer.ReadU16()) * 0.00390625f;
    record.sunlightShadowValue = buffer.ReadF32();
    record.fogColour = (buffer.ReadU32() << 8) | 0xffu;
    record.fogOffset = int32_t(buffer.ReadU16());
    record.fogEnabled = ReadFlag(buffer);
    record.fogDistance = buffer.ReadF32();
    for (float& value : record.fogParams)
        value = buffer.ReadF32();
    // Overridden only after the fog fields have been read, since skipping those reads would shift
    // every later field. The fog colour and fogParams keep the file's values.
    if (!record.fogEnabled) {
        record.fogOffset = 0;
        record.fogDistance = std::numeric_limits<float>::max();
    }
    record.scatteringEnabled = ReadFlag(buffer);
    for (float& value : record.scatteringParams)
        value = buffer.ReadF32();
    // The file holds C, then A, then B.
    for (size_t triple : {size_t(2), size_t(0), size_t(1)})
        for (float& value : record.scatteringColours[triple])
            value = buffer.ReadF32();
    // Triple C and the last three parameters keep the file's values even when scattering is off.
    if (!record.scatteringEnabled) {
        record.scatteringParams[0] = 0.0f;
        for (size_t i = 0; i < 3; ++i) {
            record.scatteringColours[0][i] = 0.0f;
            record.scatteringColours[1][i] = 0.0f;
        }
    }
    for (float& value : record.volumetricParams)
        value = buffer.ReadF32();
    UnpackColour(buffer.ReadU32(), record.volumetricColours[0]);
    UnpackColour(buffer.ReadU32(), record.volumetricColours[1]);
    record.rendererFlag = ReadFlag(buffer);
    record.rendererMode = int32_t(buffer.ReadU8());
    // The file has no value for index 3, which stays at its default target of 0.
    for (size_t index : {size_t(0), size_t(1), size_t(2), size_t(4), size_t(5)}) {
        record.rendererValues[index].target = buffer.ReadF32();
        record.rendererValues[index].endTime = 0;
    }
    float candidates[6];
    for (float& value : candidates)
        value = buffer.ReadF32();
    // The second three values win over the first three, component by component, unless they are
    // zero or NaN: with 0.2 in candidates[0] and 0 in candidates[3], the first component is 0.2.
    for (size_t i = 0; i < 3; ++i) {
        const float q = candidates[3 + i];
        record.rendererTriple[i] = q == 0.0f || std::isnan(q) ? candidates[i] : q;
    }
    record.skyBoxId = buffer.ReadS16();
    record.environmentTextureId = buffer.ReadS16();
    record.environmentTextureFlag = ReadFlag(buffer);
    // The file fills two of the three layers; the last stays at id -1 with weight 0.
    record.textureLayerIds = {-1, -1, -1};
    record.textureLayerWeights = {0.0f, 0.0f, 0.0f};
    // Each pair has its own element: the first pair element 0, the second element 1.
    for (size_t pair = 0; pair < 2; ++pair) {
        record.textureLayerIds[pair] = buffer.ReadS16();
        record.textureLayerWeights[pair] = buffer.ReadF32();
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
    // Only the targets count; records that differ just in startValue or endTime are still equal.
    for (size_t i = 0; i < 6; ++i)
        if (!(a.rendererValues[i].target == b.rendererValues[i].target))
            return false;
    for (size_t i = 0; i < 3; ++i)
        if (a.resources[i].Get() != b.resources[i].Get())
            return false;
    return a.sunColour == b.sunColour && SameFloats(a.sunDirection, b.sunDirection, 3) &&
           SameFloats(a.sunScales, b.sunScales, 3) && a.sunlightShadowValue == b.sunlightShadowValue &&
           a.fogColour == b.fogColour && a.fogOffset == b.fogOffset && a.fogEnabled == b.fogEnabled &&
           a.fogDistance == b.fogDistance && SameFloats(a.fogParams, b.fogParams, 3) &&
           a.scatteringEnabled == b.scatteringEnabled && SameFloats(a.scatteringParams, b.scatteringParams, 4) &&
           SameFloats(&a.scatteringColours[0][0], &b.scatteringColours[0][0], 9) && a.rendererFlag == b.rendererFlag &&
           SameFloats(a.rendererTriple, b.rendererTriple, 3) && a.skyBoxId == b.skyBoxId &&
           a.environmentTextureId == b.environmentTextureId &&
           a.environmentTextureFlag == b.environmentTextureFlag && a.textureLayerIds == b.textureLayerIds &&
           SameFloats(a.textureLayerWeights.data(), b.textureLayerWeights.data(), 3) &&
           a.rendererSwitch == b.rendererSwitch && a.textureScale == b.textureScale;
}

uint64_t EnvironmentRecord::Hash(const EnvironmentRecord& r)
{
    // Partial seeds per group, then combined in a fixed order.
    uint64_t sun = Combine(0, r.sunColour);
    sun = CombineFloats(sun, r.sunDirection, 3);
    sun = CombineFloats(sun, r.sunScales, 3);
    sun = Combine(sun, FloatKey(r.sunlightShadowValue));

    uint64_t fog = Combine(0, r.fogColour);
    // Going through uint32_t keeps a negative number from being sign-extended to 64 bits: -1
    // enters as 0xffffffff.
    fog = Combine(fog, uint32_t(r.fogOffset));
    fog = Combine(fog, r.fogEnabled ? 1 : 0);
    fog = Combine(fog, FloatKey(r.fogDistance));
    fog = CombineFloats(fog, r.fogParams, 3);

    uint64_t scattering = Combine(0, r.scatteringEnabled ? 1 : 0);
    scattering = CombineFloats(scattering, r.scatteringParams, 4);
    scattering = CombineFloats(scattering, &r.scatteringColours[0][0], 9);

    uint64_t renderer = Combine(0, r.rendererFlag ? 1 : 0);
    for (const SmoothedFloat& value : r.rendererValues)
        renderer = Combine(renderer, FloatKey(value.target));
    renderer = CombineFloats(renderer, r.rendererTriple, 3);

    uint64_t textures = Combine(0, uint32_t(r.skyBoxId));
    textures = Combine(textures, uint32_t(r.environmentTextureId));
    textures = Combine(textures, r.environmentTextureFlag ? 1 : 0);
    for (int32_t id : r.textureLayerIds)
        textures = Combine(textures, uint32_t(id));
    textures = CombineFloats(textures, r.textureLayerWeights.data(), 3);
    textures = Combine(textures, FloatKey(r.textureScale));

    // The order of these groups is part of the result; rearranging them changes the hash of the
    // same record.
    uint64_t seed = Combine(0, sun);
    seed = Combine(seed, fog);
    seed = Combine(seed, scattering);
    seed = Combine(seed, renderer);
    return Combine(seed, textures);
}

} // namespace hvn
