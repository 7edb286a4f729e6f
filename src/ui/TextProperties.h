#pragma once

#include "core/String.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// The text block of components that show a text.
//
// Main thread only.
class TextProperties {
public:
    void Decode(PacketBuffer& buffer, int32_t version);

    int32_t fontId = -1;
    bool textFlag = false;
    // UTF-8.
    String text;
    // 0: the font's own.
    uint8_t lineHeight = 0;
    uint8_t horizontalAlignment = 0;
    uint8_t verticalAlignment = 0;
    bool shadow = false;
    uint32_t colour = 0x00ffffff;
    uint8_t opacity = 0xff;
    // Set only by scripts and server changes; interface files have no such field.
    bool secondFlag = false;
    uint8_t maximumLines = 0;
};

} // namespace hvn
