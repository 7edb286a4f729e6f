#pragma once

#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"

#include <array>
#include <cstdint>

namespace hvn {

class PacketBuffer;

// What the users of a record keep in its resource slots (a sky-box definition, a sky model).
class EnvironmentResource {
public:
    virtual ~EnvironmentResource() = default;
};

// The lighting and atmosphere of an area of the world: sun, fog, scattering, volumetric light,
// render settings, sky box and colour-remap layers. Decoded from the 199-byte environment file of
// a map square, shared by reference and never changed after decoding.
class EnvironmentRecord {
public:
    // The length of an environment file.
    static constexpr size_t kFileSize = 199;

    // Every field at its built-in default.
    EnvironmentRecord();

    // A new shared record holding only the defaults, from the pool of 48 (the heap beyond).
    [[nodiscard]] static SharedPtr<EnvironmentRecord> CreateDefault();
    // The process-wide default record that squares without an environment file use.
    [[nodiscard]] static const SharedPtr<EnvironmentRecord>& ProcessDefault();

    // Resets `record` to the defaults and reads a file at the buffer's position, advancing it by
    // 199 bytes. A buffer with fewer than 199 bytes left leaves the defaults and is not read:
    // false (reported once per process).
    static bool Decode(EnvironmentRecord& record, PacketBuffer& buffer);
    // A shared record decoded from a file's bytes (the defaults when the file is short).
    [[nodiscard]] static SharedPtr<EnvironmentRecord> DecodeShared(const uint8_t* bytes, size_t size);

    // Equal when every compared field is equal (floats by value, resource slots by identity);
    // the volumetric fields and the renderer mode are not compared.
    [[nodiscard]] static bool Equals(const EnvironmentRecord& a, const EnvironmentRecord& b);
    // Equal records hash alike; the hash leaves out what Equals does not compare and the
    // unflagged integer and resource slots.
    [[nodiscard]] static uint64_t Hash(const EnvironmentRecord& record);

    uint32_t sunColour;
    float sunDirection[3];
    float sunScales[3];
    float sunlightShadowValue;
    bool fogEnabled;
    uint32_t fogColour;
    int32_t fogOffset;
    float fogDistance;
    float fogParams[3];
    // Triples A, B and C.
    float scatteringColours[3][3];
    float scatteringParams[4];
    bool scatteringEnabled;
    float volumetricParams[8];
    float volumetricColours[2][3];
    float volumetricExtra[2];
    bool rendererFlag;
    int32_t rendererMode;
    SmoothedFloat rendererValues[6];
    // Not read from the file; 1 by default.
    int32_t rendererSwitch;
    float rendererTriple[3];
    int32_t skyBoxId;
    std::array<SharedPtr<EnvironmentResource>, 3> resources;
    bool environmentTextureFlag;
    int32_t environmentTextureId;
    // Not read from the file; 1.0 by default.
    float textureScale;
    std::array<int32_t, 3> textureLayerIds;
    std::array<float, 3> textureLayerWeights;
};

} // namespace hvn
