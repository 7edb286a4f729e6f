/*
 * Advances a light entity once per tick and works out its output intensity. Update passes the tick
 * and the shared frame time to UpdateAt, which moves the colour and intensity ramps, fades the
 * shadow, settles the waveform of a light that names a type and finally scales the result of
 * WaveformValue. The waveform is read from the shared record, while the ramps and the shadow
 * belong to the entity.
 */
#include "scene/PointLight.h"
#include "scene/SceneNode.h"
#include "scene/square/SquareLights.h"

#include <algorithm>
#include <cmath>

namespace hvn {

bool PointLightEntity::g_waveformsFrozen = false;
float PointLightEntity::g_frameSeconds = 0.0f;
const LightTypeLookup* PointLightEntity::g_lightTypes = nullptr;

namespace {

// How far along [start, end] the tick is, 0..1; a ramp that does not end after its start is
// already at its target. The distances are taken between the whole ticks: as floats, ticks a
// few hours in are rounded to steps wider than a short ramp.
float RampFraction(uint32_t tick, uint32_t start, uint32_t end)
{
    if (end <= start)
        return 1.0f;
    const double f = double(int64_t(tick) - int64_t(start)) / double(int64_t(end) - int64_t(start));
    return float(std::clamp(f, 0.0, 1.0));
}

// Blends each of the four bytes by itself, so no channel carries into the next. Fractions are cut
// off: from 10 to 20 at 0.25 gives 12.
uint32_t BlendColour(uint32_t from, uint32_t to, float f)
{
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 32; shift += 8) {
        const int32_t a = int32_t((from >> shift) & 0xFFu);
        const int32_t b = int32_t((to >> shift) & 0xFFu);
        out |= uint32_t(int32_t(float(a) + float(b - a) * f) & 0xFF) << shift;
    }
    return out;
}

} // namespace

PointLightEntity::PointLightEntity(SceneNode* node, SceneRef scene, SharedPtr<PointLightRecord> source,
                                   uint64_t lightKey, bool ownsNode)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::PointLight), 0)
    , key(int64_t(lightKey))
    , lightRecord(std::move(source))
    , m_ownsNode(ownsNode)
{
    // The entity keeps its own copies of these values, and target and start colour equal the
    // colour, so no ramp runs at first. A negative radius becomes 0 before the unsigned
    // conversion.
    if (lightRecord) {
        record = *lightRecord;
        radius = uint32_t(std::max(lightRecord->radius, 0));
        range = lightRecord->range;
        colour = lightRecord->colour;
        targetColour = colour;
        startColour = colour;
        signedValue = lightRecord->signedValue;
    }
}

PointLightEntity::~PointLightEntity()
{
    key = -1;
    if (shadow != nullptr) {
        if (shadow->release != nullptr)
            shadow->release(shadow);
        shadow = nullptr;
    }
    attachments.clear();
    lightRecord = SharedPtr<PointLightRecord>();
    // The node's back pointer is cleared before the release, so the node does not keep pointing at
    // a destroyed entity.
    if (m_ownsNode && Node() != nullptr) {
        Node()->owner = nullptr;
        SceneNode::Release(Node());
    }
}

void PointLightEntity::Update(Renderer*, int32_t tick, const Matrix44&)
{
    UpdateAt(uint32_t(tick), g_frameSeconds);
}

int32_t PointLightEntity::WaveformValue(const PointLightRecord& light, uint32_t tick, bool frozen)
{
    // A light whose type is not known yet shows full strength.
    if (light.customValue != -1 || frozen)
        return 2048;
    // Position in the cycle, 0..2047: a period of 2048 loops every 50 ticks, 4096 every 25.
    // typeBits shifts the start, so lights of one period need not move together. The product is
    // taken in 64 bits because period times tick soon outgrows 32.
    int32_t v = int32_t((int64_t(light.typeBits) + int64_t(light.period) * int64_t(tick) / 50) & 0x7FF);
    switch (light.waveformKind) {
    case 1:
        // The factor is 2 pi / 2048, one full sine per cycle: v 512 gives 2048 and v 1536 gives 0.
        return int32_t(std::round((std::sin(double(v) * 0.0030679617) + 1.0) * 1024.0));
    case 2:
        return v;
    case 3:
        return int32_t(std::round(2048.0 * LightNoiseTable::Get()[v]));
    case 4:
        // Square wave: 0 for the first half of the cycle, 2048 for the second.
        return (v >> 10) << 11;
    case 5:
        // Triangle: v 512 gives 1024, 1024 gives the peak of 2048, and 2047 is back down at 2.
        return v <= 1023 ? 2 * v : 4096 - 2 * v;
    default:
        return 2048;
    }
}

void PointLightEntity::UpdateAt(uint32_t tick, float frameSeconds)
{
    // Runs at most once per tick; a repeated or earlier tick would otherwise advance the shadow
    // times again.
    if (tick <= lastUpdateTick)
        return;
    if (changeTick != 0 && changeTick < tick && changeMarker != 0) {
        changeMarker = 0;
        changeTick = 0;
    }
    if (colour != targetColour && tick != colourTick) {
        if (tick < colourEndTick)
            colour = BlendColour(startColour, targetColour, RampFraction(tick, colourStartTick, colourEndTick));
        else
            colour = targetColour;
        colourTick = tick;
        changeTick = tick;
    }
    if (intensity != targetIntensity && tick != intensityTick) {
        if (tick < intensityEndTick)
            intensity = startIntensity
                + RampFraction(tick, intensityStartTick, intensityEndTick) * (targetIntensity - startIntensity);
        else
            intensity = targetIntensity;
        intensityTick = tick;
    }
    if (shadow != nullptr) {
        if (frameMark != 0) {
            // The shadow fades in over two seconds: after one second it has half of
            // maxShadowStrength.
            if (shadowFadeInTime < 2.0f) {
                shadowFadeInTime += frameSeconds;
                shadowStrength = std::min(shadowFadeInTime * 0.5f, 1.0f) * maxShadowStrength;
            }
            // When this part of the key changes, the faces are reset to -1 before the new key is
            // stored.
            if (shadow->key[1] != shadowKey[1])
                for (auto& face : shadow->faces)
                    face = { -1, -1 };
            shadow->key = shadowKey;
            shadow->strength = shadowStrength;
        } else {
            // An unmarked light keeps its shadow until the summed frame time passes the delay,
            // then gives it back through its release callback.
            shadowFadeOutTime += frameSeconds;
            if (shadowFadeOutTime > shadowFadeOutDelay) {
                if (shadow->release != nullptr)
                    shadow->release(shadow);
                shadow = nullptr;
            }
        }
    }
    lastUpdateTick = tick;
    if (!lightRecord) {
        outputIntensity = 0.0f;
        return;
    }
    PointLightRecord& light = *lightRecord;
    // A light naming a type takes the type's waveform once the type is known; the record is
    // shared, so every entity showing it follows.
    LightType type;
    if (light.customValue != -1 && g_lightTypes != nullptr && g_lightTypes->Find(light.customValue, type)) {
        light.waveformKind = type.waveformKind;
        light.phaseA = type.phaseA;
        light.phaseB = type.phaseB;
        light.period = type.period;
        // Setting -1 ends the lookup for every entity that shares the record and lets
        // WaveformValue leave its constant 2048.
        light.customValue = -1;
    }
    const int32_t v = WaveformValue(light, tick, g_waveformsFrozen);
    // The waveform is scaled by phaseA in 1/2048 steps and raised by phaseB: v 1024 with phases
    // 768 and 1280 gives 384 + 1280 = 1664, before value1 and the intensity apply.
    outputIntensity = float(light.phaseB + ((v * light.phaseA) >> 11)) * light.value1 * (intensity / 2048.0f);
}

} // namespace hvn
