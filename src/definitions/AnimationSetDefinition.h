#pragma once

#include "core/Vector.h"
#include "definitions/Definition.h"

#include <array>
#include <cstdint>

namespace hvn {

// The animations a character uses standing, turning and moving in three movement modes (type
// 32), split by the direction of movement against the facing, and a weighted list of standing
// animations in which each names the ones that may follow it.
class AnimationSetDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    // Forward, backward, side A (positive side), side B (negative side).
    struct Moves {
        int32_t forward = -1;
        int32_t backward = -1;
        int32_t sideA = -1;
        int32_t sideB = -1;
    };

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t standAnimation = -1;
    Vector<int32_t> randomStandAnimations;
    Vector<uint32_t> randomStandWeights;
    Vector<Vector<int32_t>> randomStandFollowers;
    // Added to by every weighted list, never reset.
    int32_t randomStandWeightTotal = 0;
    std::array<int32_t, 2> turnInPlace { -1, -1 };
    Moves baseMove;
    std::array<int32_t, 2> baseMoveTurn { -1, -1 };
    Moves modeAMove;
    std::array<int32_t, 2> modeAMoveTurn { -1, -1 };
    Moves modeBMove;
    std::array<int32_t, 2> modeBMoveTurn { -1, -1 };
    std::array<int32_t, 2> scaledPairA { 0, 0 };
    std::array<int32_t, 2> scaledPairB { 0, 0 };
    int32_t extraIdA = -1;
    int32_t extraIdB = -1;
    int32_t extraValue = -1;
    bool switchFlag = true;
};

} // namespace hvn
