#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The sound, jingle and music messages. They drive the context's audio manager and change nothing
// while there is none; a body cut short is an error.

// Message 5: a sound without position in mixer group 8 at rate 255.
[[nodiscard]] HandlerStatus HandlePlaySound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Messages 18 and 75: a sound without position in group 6 at the message's rate.
[[nodiscard]] HandlerStatus HandlePlaySoundAtRate(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 178: as 18, but the voice is held until a client script releases it by its tag.
[[nodiscard]] HandlerStatus HandlePlayTaggedSound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 27: a jingle over the music; volume 0 only ends the current one.
[[nodiscard]] HandlerStatus HandlePlayJingle(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 70: the music changes (cross-fading); a negative id fades it out.
[[nodiscard]] HandlerStatus HandlePlayMusic(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 94: music from a tile, when the listener is within its outer radius.
[[nodiscard]] HandlerStatus HandlePlayPositionalMusic(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 154: the sound starts loading.
[[nodiscard]] HandlerStatus HandlePreloadSound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 157: the music stops (fading), telling the application it finished.
[[nodiscard]] HandlerStatus HandleStopMusic(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 76: everything in mixer group 8 fades out.
[[nodiscard]] HandlerStatus HandleStopSoundGroup(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// Message 161: a mixer group is added under a parent at volume v / 65536.
[[nodiscard]] HandlerStatus HandleAddMixerGroup(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
