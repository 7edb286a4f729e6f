#pragma once

#include "handlers/HandlerContext.h"

namespace hvn {

// The server's small state values: each message reads a short fixed body and sets one or two
// values, or starts one action on the camera or the sound. A missing target (no audio manager,
// no camera, no local player record, no chat log) makes the message do nothing. Main thread only.

// 32: the private chat mode.
[[nodiscard]] HandlerStatus HandleSetPrivateChatMode(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 73: the two chat filter modes (the first byte negated, the second plus 128).
[[nodiscard]] HandlerStatus HandleSetChatFilterModes(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 95: the friends list is loading (state 1); stamps the friends serial.
[[nodiscard]] HandlerStatus HandleFriendsListLoading(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 104: a camera shake of one component; marks the component index changed.
[[nodiscard]] HandlerStatus HandleCameraShake(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 135: fades out the voices of a sound key and forgets their key.
[[nodiscard]] HandlerStatus HandleFadeOutSoundKey(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 152 and 159: the local player's values A and B; a changed value runs script trigger 18 (A)
// or 21 (B).
[[nodiscard]] HandlerStatus HandleSetPlayerValueA(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
[[nodiscard]] HandlerStatus HandleSetPlayerValueB(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 162: a mixer group's volume, level / 65536 clamped to 0..1.
[[nodiscard]] HandlerStatus HandleSetMixerGroupVolume(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 60: the session countdown in ticks: n x 30, or n x 25 / 10 in the lobby mode (20); stamps the
// status value serial.
[[nodiscard]] HandlerStatus HandleSetSessionCountdown(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 148: a sound's archive group is fetched ahead of use.
[[nodiscard]] HandlerStatus HandlePrefetchSound(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 193: the voices of a sound key stop looping.
[[nodiscard]] HandlerStatus HandleEndSoundLoop(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 35: four action animations on the NPC of an index (an unknown index does nothing).
[[nodiscard]] HandlerStatus HandlePlayCharacterSequences(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);
// 53: a projectile between two points of the world (id 65535 launches nothing).
[[nodiscard]] HandlerStatus HandleLaunchProjectile(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming);

} // namespace hvn
