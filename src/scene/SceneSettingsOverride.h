#pragma once

#include <cstdint>

namespace hvn {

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

} // namespace hvn
