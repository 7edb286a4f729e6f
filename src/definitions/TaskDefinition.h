#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/RecordFields.h"

#include <cstdint>

namespace hvn {

// One task (type 35): two texts, the variables and variable bits whose values track it, points,
// world positions and further lists. Every list opcode replaces its whole list.
class TaskDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 320;
    using Definition::Definition;

    struct Tracked {
        int32_t id = 0;
        uint32_t start = 0;
        uint32_t end = 0;
    };
    struct Pair {
        int32_t first = -1;
        int32_t second = 0;
    };
    struct TextEntry {
        uint32_t a = 0;
        uint32_t b = 0;
        uint32_t c = 0;
        String text;
    };

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    // The second text defaults to the first.
    void PostDecode() override;

    String text1;
    String text2;
    Vector<Tracked> trackedVariables;
    Vector<Tracked> trackedVariableBits;
    int32_t number5 = -1;
    int32_t byte6 = 0;
    int32_t byte7 = 0;
    bool flag8 = false;
    int32_t points = 0;
    Vector<WorldPosition> positions;
    WorldPosition position;
    Vector<uint16_t> list13;
    Vector<Pair> pairs14;
    int32_t number15 = 0;
    Vector<TextEntry> entries18;
    Vector<TextEntry> entries19;
    int32_t number17 = -1;
};

} // namespace hvn
