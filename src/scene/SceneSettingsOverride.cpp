/*
 * Copies the present values of a settings record over an environment and leaves the fields of
 * absent ones as they were. Small helpers test a value's own present byte and convert it; the
 * section bytes are not consulted here. The fixed indices below tie the record's arrays to
 * environment fields, so a change to the order of either must be made in both places.
 */
#include "scene/SceneSettingsOverride.h"

#include "scene/EnvironmentRecord.h"

#include <cstddef>

namespace hvn {

namespace {

template <typename T, typename U>
void Take(const SceneSettingsOverride::Field<T>& field, U& out)
{
    if (field.present != 0)
        out = U(field.value);
}

void TakeVector(const SceneSettingsOverride::Field<SceneSettingsOverride::Vector>& field, float (&out)[3])
{
    if (field.present == 0)
        return;
    out[0] = field.value.x;
    out[1] = field.value.y;
    out[2] = field.value.z;
}

// A 16-bit id as the environment keeps it: 0xFFFF is -1.
int32_t SignedId(uint32_t value) { return int32_t(int16_t(uint16_t(value))); }

// Just the low 16 bits count: 0x7FFF stays 32767, while 0x8000 becomes -32768.
void TakeId(const SceneSettingsOverride::Field<uint32_t>& field, int32_t& out)
{
    if (field.present != 0)
        out = SignedId(field.value);
}

} // namespace

void ApplySceneSettingsOverride(const SceneSettingsOverride& record, EnvironmentRecord& environment)
{
    // Indices run one below the header's F numbers, so f[3] is F4. The runs start at 0, 5, 8, 11,
    // 16 and 20, and the last ends at 27, which is kScalars - 1.
    const auto& f = record.scalars;

    Take(record.colours[0], environment.sunColour);
    for (size_t i = 0; i < 3; ++i)
        Take(f[i], environment.sunScales[i]);
    TakeVector(record.vectors[0], environment.sunDirection);
    Take(f[3], environment.sunlightShadowValue);

    Take(record.colours[1], environment.fogColour);
    Take(record.shorts[0], environment.fogOffset);
    Take(f[4], environment.fogDistance);
    for (size_t i = 0; i < 3; ++i)
        Take(f[5 + i], environment.fogParams[i]);

    for (size_t i = 0; i < 3; ++i)
        Take(f[8 + i], environment.rendererTriple[i]);

    TakeId(record.shorts[1], environment.skyBoxId);
    TakeId(record.shorts[2], environment.environmentTextureId);

    // One present byte covers both halves of a pair, so a layer's id and weight change together.
    for (size_t i = 0; i < 3; ++i) {
        if (record.pairs[i].present == 0)
            continue;
        environment.textureLayerIds[i] = SignedId(record.pairs[i].value.value);
        environment.textureLayerWeights[i] = record.pairs[i].value.scalar;
    }

    if (record.flags[0].present != 0)
        environment.rendererFlag = record.flags[0].value != 0;
    Take(record.integer, environment.rendererMode);
    // The five tone values the environment file gives, in its order.
    constexpr size_t kToneValues[] = {0, 1, 2, 4, 5};
    // Slot 3 is skipped and keeps its value: f[14], the fourth, lands in slot 4.
    for (size_t i = 0; i < 5; ++i) {
        if (f[11 + i].present == 0)
            continue;
        environment.rendererValues[kToneValues[i]].target = f[11 + i].value;
        environment.rendererValues[kToneValues[i]].endTime = 0;
    }

    if (record.flags[1].present != 0)
        environment.scatteringEnabled = record.flags[1].value != 0;
    for (size_t i = 0; i < 4; ++i)
        Take(f[16 + i], environment.scatteringParams[i]);
    for (size_t i = 0; i < 3; ++i)
        TakeVector(record.vectors[1 + i], environment.scatteringColours[i]);

    for (size_t i = 0; i < 8; ++i)
        Take(f[20 + i], environment.volumetricParams[i]);
    for (size_t i = 0; i < 2; ++i)
        TakeVector(record.unitColours[i], environment.volumetricColours[i]);
}

} // namespace hvn
