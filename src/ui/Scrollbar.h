#pragma once

#include "ui/GraphicProperties.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// The record form of a scrollbar (list and text-input components); its input handling and drawing
// come with the sprites.
struct Scrollbar {
    static constexpr uint8_t kFlagShown = 1 << 0;
    static constexpr uint8_t kFlagHiddenWhileFits = 1 << 1;

    // Reads the two flag bytes (each changing only its own bit), thickness, arrow length and the
    // three images.
    void Decode(PacketBuffer& buffer, int32_t version);

    GraphicProperties track;
    GraphicProperties arrows;
    GraphicProperties thumb;
    uint8_t thickness = 0;
    uint8_t arrowLength = 0;
    uint8_t flags = 0;
};

} // namespace hvn
