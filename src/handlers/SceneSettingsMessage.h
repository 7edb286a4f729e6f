#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

class IsaacCipher;
class PacketBuffer;
struct SceneSettingsOverride;

// Message 156's body: a 64-bit flag word whose bits 0..44 announce the fields that follow in bit
// order, then the 16-bit value that is always sent. False for a body cut short.
[[nodiscard]] bool DecodeSceneSettingsOverride(PacketBuffer& body, SceneSettingsOverride& out);

// Message 156: the decoded record becomes the scene manager's pending override (an empty flag
// word removes every override). A body cut short answers Error with nothing changed. Main thread
// only.
HandlerStatus HandleSceneSettingsOverride(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
