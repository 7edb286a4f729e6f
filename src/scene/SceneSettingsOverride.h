#pragma once

#include <cstdint>

namespace hvn {

class EnvironmentRecord;

// The server's overrides of the scene's visual settings, in eight sections: colours, scalars,
// vectors, 16-bit values, pairs, flags and one integer, each with a present byte beside it, and a
// present byte per section set when any of its values is present. A record with no section
// present removes every override. Made zeroed; main thread only.
struct SceneSettingsOverride {
    template <typename T>
    struct Field {
        T value {};
        uint8_t present = 0;
    };
    struct Vector {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
    };
    struct Pair {
        uint32_t value = 0;
        float scalar = 0.0f;
    };

    static constexpr int kSections = 8;
    static constexpr int kScalars = 28;

    uint8_t sectionPresent[kSections] {};
    // C1 and C2 as RGBA with the alpha byte 255.
    Field<int32_t> colours[2];
    // F1 to F28.
    Field<float> scalars[kScalars];
    // N (stored negated as sent), V1, V2, V3.
    Field<Vector> vectors[4];
    // U1, U2, U3.
    Field<uint32_t> shorts[3];
    // P1, P2, P3.
    Field<Pair> pairs[3];
    // B1, B2.
    Field<uint8_t> flags[2];
    Field<int32_t> integer;
    // K1 and K2: red, green, blue in 0..1.
    Field<Vector> unitColours[2];
    // Always sent.
    uint32_t lastShort = 0;

    [[nodiscard]] bool Empty() const
    {
        for (uint8_t present : sectionPresent)
            if (present != 0)
                return false;
        return true;
    }
};

// Writes every present value of `record` over the environment field it stands for. The sections
// follow the environment's groups: 1 the sun (C1 its colour, F1..F3 its three scales, N its
// direction, F4 the shadow value), 2 the fog (C2 its colour, U1 its offset, F5 its distance,
// F6..F8 its parameters), 3 the renderer triple (F9..F11), 4 the sky box (U2) and the
// environment texture (U3), 5 the three colour-remap layers (P1..P3: id and weight), 6 the
// renderer flag (B1), mode (I1) and the five tone values (F12..F16), 7 the scattering switch
// (B2), its parameters (F17..F20) and colours A, B and C (V1..V3), 8 the volumetric light's
// parameters (F21..F28) and colours (K1, K2). Ids are 16-bit values read as signed, so 0xFFFF
// is none (-1). U4 stands for no environment field. Main thread only.
void ApplySceneSettingsOverride(const SceneSettingsOverride& record, EnvironmentRecord& environment);

} // namespace hvn
