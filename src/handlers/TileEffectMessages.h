#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// Message 121: an effect starts standing at the centre of a zone tile (on the ground, raised by
// the message's height), or, with effect id 65,535, the effects standing at that centre go.
// Nothing happens without a current scene or an effect controller.
[[nodiscard]] HandlerStatus HandleTileEffect(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 158: the point lights with the message's light id fade to an intensity factor (255:
// 1.0, else v / 100) over ceil(ms / 20) ticks.
[[nodiscard]] HandlerStatus HandleFadeLightIntensity(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 171: the point lights with the light id fade to a colour (0xFFFFFFFF: their own).
[[nodiscard]] HandlerStatus HandleFadeLightColour(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// Ticks of a fade of `milliseconds`: rounded up to whole 20 ms ticks.
[[nodiscard]] int32_t FadeTicks(int32_t milliseconds);

} // namespace hvn
