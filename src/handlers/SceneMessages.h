#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

class IsaacCipher;
class PacketBuffer;

// The scene around the player (84: a zone grid of four levels; 64: an area definition over a
// range of map squares) and the server's camera messages (17 restore, 38 and 69 reset, 22 and 116
// move the eye and the look to the ground, 29 set the orbit's angles). Each body is decoded and
// checked whole before anything changes: a bad marker, an unknown scene code, a coordinate width
// outside 1..32 or a body cut short answers Error with nothing applied. Main thread only.
HandlerStatus HandleNewZoneScene(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleNewAreaScene(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleRestoreCamera(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleResetCamera(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleSelectCamera(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleMoveCameraToGround(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleLookAtGround(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
HandlerStatus HandleSetCameraAngles(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// The alternate camera's settings (120): its enabled flag, controller types, smoothing, planes,
// angles, modifiers and controller parameters, each announced by a flag bit. Checked whole first:
// a body cut short, a float that is not a number (or infinite outside the accelerations) or a
// modifier key held by a shake answers Error with nothing changed. Disabling it stops the world
// camera's own turning.
HandlerStatus HandleAlternateCameraSettings(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

// The scene kind of a zone-grid scene code (255 -> 4, 254 -> 5, 253 -> 6, 252 -> 7); -1 for any
// other code.
[[nodiscard]] int32_t ZoneSceneKind(uint8_t code);

} // namespace hvn
