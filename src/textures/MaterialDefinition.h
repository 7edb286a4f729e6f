#pragma once

#include "textures/MaterialTypes.h"

#include <cstdint>
#include <span>

namespace hvn {

// One material file as decoded, before the renderer keeps it as a MaterialRecord. A file comes
// in one of two forms: the extended form (first byte non-zero) with three explicit texture
// slots, and the legacy form (first byte zero) with a primary and a secondary texture. The member
// defaults are what a definition holds until its file is decoded. Lives only while the material
// table is being built; main thread.
struct MaterialDefinition {
    uint8_t loaded = 0;
    int32_t id = -1;
    // The extended form (three explicit slots).
    uint8_t altLayout = 0;

    // Legacy form.
    int32_t textureSize = 64;
    uint8_t hasPrimary = 0;
    uint8_t hasSecondaryA = 0;
    uint8_t legacyFlag2 = 0;
    uint8_t hasSecondaryB = 0;
    uint8_t hasCubeMap = 0;
    // The cube map's id when hasCubeMap is set.
    int32_t primaryTextureId = -1;
    int32_t secondaryTextureId = -1;
    uint8_t legacyFlagB1 = 0;
    uint8_t legacyMarker = 0;
    float legacyScalar = 0.0f;
    uint8_t legacyBlockPresent = 0;
    int32_t legacyBlockKind = 0;
    uint8_t legacyRuleFlag = 0;
    uint8_t legacyTierOff = 0;
    uint8_t legacyByteB = 0;
    uint8_t legacyByteC = 0;

    // Extended form.
    uint8_t extFlag10 = 0;
    int32_t altTextureIds[3] { -1, -1, -1 };
    int32_t altTextureSizes[3] { 0, 0, 0 };
    float scalar4000 = 1.0f;
    int32_t value8000 = 0;
    float scalar40 = 32.0f;
    float scalar10000 = 5.0f;
    float scalar20000 = 0.03f;
    VisibilityRule visibilityRule = VisibilityRule::Always;

    // Both forms.
    float rateA = 0.0f;
    float rateB = 0.0f;
    int32_t value40000 = -1;
    int32_t value80000 = -1;
    float inverseA = 0.0f;
    float inverseB = 0.0f;
    float valueC = 0.0f;
    float valueD = 0.0f;
    uint8_t flagBit0 = 0;
    uint8_t flagBit2 = 1;
    uint8_t flagBit3 = 1;
    float scalar1000 = 0.0f;
    float scalar2000 = 1.0f;
    float triple[3] { 0.0f, 1.0f, 0.0f };
    uint8_t textureMode = 1;
    BlendMode blendMode = BlendMode::Opaque;
    int32_t alphaByte = 255;
    uint8_t wrapU = 0;
    uint8_t wrapV = 0;
    uint16_t colourHsl = 0;
    uint8_t flagBit21 = 0;
    uint8_t flagBit20 = 0;

    // Decodes one material file into `definition` (id = fileId, loaded = 1). A file that ends
    // early leaves the definition as it was and answers false. Bytes after the last field are
    // ignored. Big-endian throughout.
    [[nodiscard]] static bool Decode(MaterialDefinition& definition, int32_t fileId, std::span<const uint8_t> bytes);
};

} // namespace hvn
