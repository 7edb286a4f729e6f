#pragma once

#include "definitions/SceneryDefinition.h"

#include <cstdint>

namespace hvn {

// A definition's footprint in tiles after a rotation: odd quarter turns swap the two extents.
struct ObjectFootprint {
    int32_t width { 0 };
    int32_t depth { 0 };
};

[[nodiscard]] inline ObjectFootprint FootprintOf(const SceneryDefinition& definition, uint8_t rotation)
{
    if ((rotation & 1) != 0)
        return {definition.sizeY, definition.sizeX};
    return {definition.sizeX, definition.sizeY};
}

// The bytes of an object record that placed objects read, in one place. The record format names
// the byte that admits an object to main views (opcode 199 clears it); the others have no opcode
// and keep the neutral values the definition starts with.
namespace ObjectTraits {

[[nodiscard]] inline bool Hidden(const SceneryDefinition& definition) { return definition.hiddenFlag != 0; }
[[nodiscard]] inline bool AlwaysAnimated(const SceneryDefinition& definition) { return definition.alwaysAnimated != 0; }
[[nodiscard]] inline bool DrawsInMainViews(const SceneryDefinition& definition) { return definition.flag199 != 0; }
[[nodiscard]] inline bool IsScreenTarget(const SceneryDefinition& definition) { return definition.screenTarget == 1; }
[[nodiscard]] inline bool Pickable(const SceneryDefinition& definition) { return definition.pickingFlag == 0; }
[[nodiscard]] inline bool HasHighlightColours(const SceneryDefinition& definition)
{
    return definition.highlightColours.Size() != 0;
}

} // namespace ObjectTraits

} // namespace hvn
