/*
 * Fills in and compares the light records of a square. CopyFrom builds a record from a source at a
 * new position and level; when the light names no custom type it then runs ApplyPreset, which
 * turns the type into a waveform kind, a period and two phases. PointLightEntity later reads those
 * four fields on each update to work out the light's brightness.
 */
#include "scene/PointLight.h"
#include "scene/square/SquareLights.h"

#include <array>

namespace hvn {

namespace {

struct LightPreset {
    int32_t kind;
    int32_t period;
    int32_t phaseA;
    int32_t phaseB;
};

// Indexed by the record's type. In every row phaseA and phaseB add up to 2048: the waveform value
// is scaled by phaseA / 2048 and phaseB is added. { 3, 2048, 768, 1280 } thus gives 1280 for a
// waveform value of 0 and 2048 for one of 2048.
constexpr std::array<LightPreset, 17> kPresets { {
    { 0, 2048, 2048, 0 },   { 0, 2048, 2048, 0 },   { 1, 2048, 2048, 0 },   { 1, 4096, 2048, 0 },
    { 4, 2048, 2048, 0 },   { 4, 8192, 2048, 0 },   { 3, 2048, 768, 1280 }, { 3, 4096, 768, 1280 },
    { 3, 2048, 1024, 1024 }, { 3, 4096, 1024, 1024 }, { 3, 2048, 512, 1536 }, { 3, 4096, 512, 1536 },
    { 2, 2048, 2048, 0 },   { 2, 8192, 2048, 0 },   { 1, 2048, 768, 1280 }, { 1, 4096, 512, 1536 },
    { 1, 8192, 256, 1792 },
} };

} // namespace

void PointLightRecord::ApplyPreset()
{
    // A type outside 0..16 takes row 0, whose kind 0 is steady.
    const LightPreset& preset = type >= 0 && type < int32_t(kPresets.size()) ? kPresets[size_t(type)] : kPresets[0];
    waveformKind = preset.kind;
    period = preset.period;
    phaseA = preset.phaseA;
    phaseB = preset.phaseB;
}

void PointLightRecord::CopyFrom(const PointLightRecord& source, float newX, float newY, float newZ, int32_t newLevel)
{
    *this = PointLightRecord {};
    level = -1;
    (void)LightNoiseTable::Get();
    // A newLevel of -1 means that the source's level is kept.
    level = newLevel != -1 ? newLevel : source.level;
    x = newX;
    y = newY;
    z = newZ;
    extendsBelow = source.extendsBelow;
    extendsAbove = source.extendsAbove;
    footprintSize = source.footprintSize;
    footprintRows = source.footprintRows;
    radius = source.radius;
    range = source.range;
    colour = source.colour;
    type = source.type;
    typeBits = source.typeBits;
    signedValue = source.signedValue;
    value1 = source.value1;
    value2 = source.value2;
    value3 = source.value3;
    customValue = source.customValue;
    lightSwitch = source.lightSwitch;
    // The source's waveform fields are not copied. With another customValue they keep their
    // defaults until PointLightEntity::UpdateAt finds the type and fills them in.
    if (customValue == -1)
        ApplyPreset();
    value4 = source.value4 != 0.0f ? 1.0f : 0.0f;
}

bool PointLightRecord::SameLight(const PointLightRecord& other) const
{
    if (footprintSize != other.footprintSize)
        return false;
    // Only the rows in use count; leftovers beyond footprintSize do not make two lights differ.
    for (int32_t row = 0; row < footprintSize && row < kMaxFootprint; ++row)
        if (footprintRows[size_t(row)] != other.footprintRows[size_t(row)])
            return false;
    return level == other.level && x == other.x && y == other.y && z == other.z
        && extendsBelow == other.extendsBelow && extendsAbove == other.extendsAbove && colour == other.colour
        && radius == other.radius && range == other.range && customValue == other.customValue
        && signedValue == other.signedValue && type == other.type && waveformKind == other.waveformKind
        && period == other.period && typeBits == other.typeBits && phaseA == other.phaseA && phaseB == other.phaseB
        && value1 == other.value1 && value2 == other.value2 && value3 == other.value3
        && lightSwitch == other.lightSwitch && value4 == other.value4;
}

} // namespace hvn
