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
// the byte that admits an object to main views (opcode 199 clears it); the hidden, picking,
// always-animated and screen-target bytes have no opcode in the format yet and read as their
// neutral values.
namespace ObjectTraits {

[[nodiscard]] inline bool Hidden(const SceneryDefinition&) { return false; }
[[nodiscard]] inline bool AlwaysAnimated(const SceneryDefinition&) { return false; }
[[nodiscard]] inline bool DrawsInMainViews(const SceneryDefinition& definition) { return definition.flag199 != 0; }
[[nodiscard]] inline bool IsScreenTarget(const SceneryDefinition&) { return false; }

} // namespace ObjectTraits

} // namespace hvn
