#pragma once

#include "core/SharedPtr.h"
#include "models/requests/SlotCustomisation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class PlayerCharacter;

// A body-slot object definition (type 10) as the appearance reads it: its body byte, two groups
// of model values, and the recolour and retexture lists a customisation starts from.
struct BodyObjectDefinition {
    struct ModelGroup {
        std::array<int32_t, 5> models {-1, -1, -1, -1, -1};
        std::array<float, 3> values {};
    };

    int32_t bodyByte = 0;
    std::array<ModelGroup, 2> groups {};
    std::vector<uint16_t> recolours;
    std::vector<uint16_t> retextures;
};

// What the appearance decoder reads of the definitions. Until the definitions are ready every
// lookup answers null (the empty definition). Main thread only.
class AppearanceDefinitions {
public:
    virtual ~AppearanceDefinitions() = default;
    // One kind per body slot: kind 1 slots carry nothing in a body, only kind 0 slots can be
    // customised.
    [[nodiscard]] virtual const std::vector<int32_t>& BodySlotKinds() const = 0;
    // The colour counts of palette list 1 or 2 (entry i bounds colour row entry i); null when the
    // list does not exist.
    [[nodiscard]] virtual const std::vector<int32_t>* PaletteCounts(int32_t list) const = 0;
    [[nodiscard]] virtual const BodyObjectDefinition* FindBodyObject(int32_t id) const = 0;
    // Whether a whole-appearance transform definition (type 9) exists.
    [[nodiscard]] virtual bool HasTransform(int32_t id) const = 0;
};

// A player's decoded appearance: what fills each body slot, the slots' customisations, two rows
// of colour choices, the animation set, and an optional transform that replaces the whole look.
struct AppearanceBody {
    static constexpr int32_t kKitBase = 256;
    static constexpr int32_t kObjectBase = 2048;
    static constexpr size_t kColourRow = 10;

    struct SlotValue {
        int32_t kitId = -1;
        int32_t objectId = -1;
    };

    enum class Status : uint8_t { Ok, Truncated };

    int32_t bodyByte = 0;
    int32_t animationSetId = -1;
    int32_t transformId = -1;
    // False when a transform is named and its definition exists.
    bool noTransform = true;
    std::vector<SlotValue> slots;
    std::vector<SharedPtr<SlotCustomisation>> customisations;
    std::array<uint8_t, kColourRow> colourRow1 {};
    std::array<uint8_t, kColourRow> colourRow2 {};
    // Bytes the body took from its source.
    size_t consumed = 0;
    // 0 or 1, as the sender chose.
    int32_t variant = 0;

    // Decodes a body from `bytes` (only these bytes are read) into this record. Nothing of the
    // record changes unless the whole body decodes: a body shorter than its content is Truncated.
    // A recolour or retexture index past the object's copied list drops that entry alone.
    [[nodiscard]] Status Decode(const uint8_t* bytes, size_t size, const AppearanceDefinitions& definitions);
    // Dresses the character in this body: its model set (made on first use) takes the slots,
    // customisations (shared), colour rows, variant and transform, and everything built from the
    // previous look is dropped, so that the next model request builds this one (or finds it among
    // the recent looks). The character's animation set follows the body's, and its animation
    // starts again. Main thread only.
    void Apply(PlayerCharacter& character) const;
};

} // namespace hvn
