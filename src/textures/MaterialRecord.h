#pragma once

#include "core/Vector.h"
#include "textures/MaterialTypes.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

struct MaterialDefinition;

// The renderer's kept form of one material, by material id. The member defaults are those of a
// record that MaterialRecord::InitArray prepared; Convert fills it from a decoded definition.
// Fields named only in one form stay at their defaults for records of the other form. Written
// on the main thread while the table loads; read afterwards by model and texture code.
struct MaterialRecord {
    uint8_t valid = 0;
    // The extended form (three explicit texture slots).
    uint8_t altLayout = 0;
    int32_t id = 0;

    // Legacy form.
    int32_t textureSize = 0;
    uint8_t hasPrimary = 0;
    uint8_t hasSecondaryA = 0;
    uint8_t legacyFlag2 = 0;
    uint8_t hasSecondaryB = 0;
    uint8_t hasCubeMap = 0;
    uint8_t legacyKindIs6 = 0;
    uint8_t legacyKindIs1 = 0;
    int32_t primaryTextureId = 0;
    int32_t secondaryTextureId = 0;
    uint8_t legacyFlagB1 = 0;
    uint8_t legacyMarker = 0;
    float legacyScalar = 0.0f;
    uint8_t legacyBlockPresent = 0;
    uint8_t legacyByteC = 0;
    uint8_t legacyByteB = 0;
    uint8_t legacyRuleFlag = 0;

    // Extended form.
    int32_t altTextureIds[3] { -1, -1, -1 };
    int32_t altTextureSizes[3] { 0, 0, 0 };
    int32_t value8000 = 0;
    float scalar40 = 1.0f;
    float scalar10000 = 0.0f;
    float scalar20000 = 0.0f;
    float scalar4000 = 1.0f;

    VisibilityRule visibilityRule = VisibilityRule::Always;

    // Both forms.
    int32_t value40000 = 0;
    int32_t value80000 = 0;
    float inverseA = 0.0f;
    float inverseB = 0.0f;
    float valueC = 0.0f;
    float valueD = 0.0f;
    float rateA = 0.0f;
    float rateB = 0.0f;
    uint8_t flagBit0 = 0;
    uint8_t flagBit2 = 0;
    uint8_t flagBit3 = 0;
    // Set on devices above capability level 2 unless the material turns it off.
    uint8_t tierFlag = 0;
    uint8_t flagBit21 = 0;
    uint8_t flagBit20 = 0;
    float scalar1000 = 0.0f;
    float scalar2000 = 0.0f;
    float triple[3] { 0.0f, 0.0f, 0.0f };
    uint8_t textureMode = 0;
    BlendMode blendMode = BlendMode::Opaque;
    int32_t alphaByte = 0;
    uint8_t wrapU = 0;
    uint8_t wrapV = 0;
    // 0x00RRGGBB of the material's 16-bit HSL colour.
    uint32_t colourRgb = 0;

    // What the atlas's settings block encodes. No material file form fills them yet, so every
    // record keeps these defaults (those of the atlas's built-in default records).
    float specular = 0.0f;
    float specularScale = 1.0f;
    float normalScale = 1.0f;
    float refraction = 0.0f;
    // 0xRRGGBB.
    int32_t emissiveColour = 0;
    float emissiveScale = 1.0f;
    float fresnelExponent = 0.0f;
    float nonMetalSpecular = 0.0f;
    // Values in -2 .. 2.
    float uvAnim[2] { 0.0f, 0.0f };
    float viewportMapUVScale[2] { 0.0f, 0.0f };
    float viewportMapUVAnimation[2] { 0.0f, 0.0f };
    // The textures are requested at texture detail 0 as at the other settings.
    uint8_t keepAtLowDetail = 0;
    // 0, 1 or 2; 0 is the default kind.
    uint8_t surfaceKind = 0;

    // Keys and values that model parts copy when materials are applied; no material file form
    // fills them yet, so they stay 0.
    float paramB = 0.0f;
    uint64_t auxValue = 0;
    uint64_t renderKey = 0;
    uint64_t quadKeyA = 0;
    uint64_t quadKeyB = 0;
    // The value that groups materials drawn together in one depth-sorted batch; -1 for none. No
    // material file form fills it yet.
    int32_t groupingValue = -1;

    // How the material dresses terrain: whether it tints terrain colours towards grey, by how
    // much (`greyAmount`, or 1 - `layerBlend` for the extended form) and how much brighter;
    // the property bytes and value its terrain vertices carry. No material file form fills
    // them yet, so every record keeps these defaults.
    uint8_t greyTint = 0;
    uint8_t greyAmount = 0;
    uint8_t brightness = 0;
    float layerBlend = 0.0f;
    uint8_t attributeA = 0;
    uint8_t attributeB = 0;
    int32_t attributeValue = -1;

    // Writes the defaults above into the first `count` records (nothing for 0).
    static void InitArray(MaterialRecord* records, size_t count);

    // valid = 1, id = index, then the fields of the definition's form and the common fields.
    // deviceLevel is the render device's capability level.
    static void Convert(MaterialRecord& record, int32_t index, const MaterialDefinition& definition,
                        int32_t deviceLevel);
};

// The material records by id with the default record for id -1, an id past the table and a
// record that is not valid. Main thread only.
class MaterialTable {
public:
    [[nodiscard]] size_t Count() const { return m_records.Size(); }
    [[nodiscard]] const MaterialRecord& Lookup(int32_t id) const;
    [[nodiscard]] const MaterialRecord& DefaultRecord() const { return m_default; }

    // For the loader.
    [[nodiscard]] Vector<MaterialRecord>& Records() { return m_records; }
    [[nodiscard]] MaterialRecord& MutableDefault() { return m_default; }

private:
    Vector<MaterialRecord> m_records;
    MaterialRecord m_default;
};

} // namespace hvn
