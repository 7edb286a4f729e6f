#pragma once

#include "core/WorldCoord.h"
#include "net/MessageTables.h"

#include <cstdint>

namespace hvn {

class ComponentIndex;
class PacketBuffer;

// The world camera's marked position.
struct CameraMark {
    bool active = false;
    WorldCoord position {-1, 0, 0};
};

// Server message: a keyed string (little-endian key, then a NUL-terminated text) stored as the
// server value of change (3, key). Error, with nothing stored, for a short body or a text without
// its NUL. Main thread only.
[[nodiscard]] HandlerStatus KeyedStringMessage(PacketBuffer& body, ComponentIndex& index);

// Server message: one little-endian packed position; -1 clears the mark. Main thread only.
[[nodiscard]] HandlerStatus CameraMarkMessage(PacketBuffer& body, CameraMark& mark, ComponentIndex& index);

// A spot effect as its message describes it.
struct SpotEffectRequest {
    static constexpr int32_t kMaxCharacterSlot = 4;
    enum class Target : uint8_t { Tile, Npc, Player };
    Target target = Target::Tile;
    // Tile targets: the tile and the world position of its centre.
    WorldCoord tile;
    int32_t worldX = 0;
    int32_t worldZ = 0;
    // Character targets: the index in the character table.
    int32_t characterIndex = -1;
    // The effect slot of a character target, 0..255.
    int32_t slot = 0;
    // In radians, from the eighth-turn rotation of the flags.
    float angle = 0.0f;
    bool firstFlag = true;
    // -1 removes the effects standing exactly at the tile's centre.
    int32_t graphic = -1;
    int32_t heightOffset = 0;
    int32_t delay = 0;
};

// Decodes a spot effect body. False for a short body, and for a character target whose slot is
// not one of the character's five effect slots (0-4).
[[nodiscard]] bool DecodeSpotEffect(PacketBuffer& body, SpotEffectRequest& out);

} // namespace hvn
