/*
 * Decodes short messages into a write or a call on the objects that the handler context reaches.
 * Handlers with a body read it whole and test for errors before they change anything, so a short
 * message leaves the state as it was. Three small helpers undo the shifted and negated byte forms.
 * The two player values share one setter that acts only on a change, and the friends and countdown
 * handlers stamp the change log. The projectile handler does the most decoding: it takes 25 bytes
 * apart into one set of path effect arguments.
 */
#include "handlers/StateValueMessages.h"

#include "audio/AudioManager.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"
#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/PathEffectList.h"
#include "scene/Character.h"
#include "scene/SceneManager.h"
#include "login/PlayerRecords.h"
#include "ui/ChangeLog.h"
#include "vars/ComponentIndex.h"

#include <algorithm>
#include <array>
#include <climits>

namespace hvn {

namespace {

constexpr int32_t kValueATrigger = 18;
constexpr int32_t kValueBTrigger = 21;
// The lobby's mode counts the countdown in tenths of 25 ticks, the game's in 30 ticks.
constexpr int32_t kLobbyMode = 20;
constexpr int32_t kNoProjectile = 65535;

// The wire's byte forms: plus 128, negated, 128 minus.
int32_t Plus128(uint8_t b)
{
    // The mask wraps negative results into 0..255: 128 gives 0 and 127 gives 255.
    return (int32_t(b) - 128) & 0xFF;
}
int32_t Negated(uint8_t b)
{
    // Wire byte 0 stays 0, and 1 gives 255.
    return (0 - int32_t(b)) & 0xFF;
}
int32_t From128(uint8_t b)
{
    // Wire byte 128 gives 0, and 129 gives 255.
    return (128 - int32_t(b)) & 0xFF;
}

// The member pointer selects the field to set, so both player values follow the same rule. The
// message counts as handled whether or not anything changed.
HandlerStatus SetPlayerValue(HandlerContext& context, int32_t value, int32_t LocalPlayerInfo::* member,
                             int32_t trigger)
{
    LocalPlayerInfo* player = context.players != nullptr ? context.players->player.get() : nullptr;
    if (player == nullptr || player->*member == value)
        return HandlerStatus::Handled;
    // Stored before the trigger runs, so that a script started by it finds the new value.
    player->*member = value;
    if (context.runScriptTrigger)
        context.runScriptTrigger(trigger);
    return HandlerStatus::Handled;
}

} // namespace

HandlerStatus HandleSetPrivateChatMode(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t mode = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    context.socialLists.privateChatMode = mode;
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetChatFilterModes(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t first = Negated(body.ReadU8());
    const int32_t second = Plus128(body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.chatFilters != nullptr) {
        context.chatFilters->first = first;
        context.chatFilters->second = second;
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleFriendsListLoading(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    // The state is set even without a change log, and the serial is stamped on each such message,
    // also when the state was already 1.
    context.socialLists.friendsState = 1;
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kFriendsSerial);
    return HandlerStatus::Handled;
}

HandlerStatus HandleCameraShake(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    uint8_t b[6] = {};
    if (!body.ReadBytes(b, sizeof(b)) || body.HasError())
        return HandlerStatus::Error;
    const int32_t amplitude = Plus128(b[0]);
    const int32_t speed = b[1];
    // The low byte comes first and is the only shifted one: bytes 128 and 1 give 1 * 256 + 0 =
    // 256.
    const int32_t phase = int32_t(b[3]) * 256 + Plus128(b[2]);
    const int32_t component = b[4];
    const int32_t jitter = From128(b[5]);
    if (context.world.camera)
        context.world.camera->AddShake(component, amplitude, speed, phase, jitter);
    // Done even when there is no camera to shake.
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
    return HandlerStatus::Handled;
}

HandlerStatus HandleFadeOutSoundKey(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t key = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr)
        context.audio->FadeOutByTag(key);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetPlayerValueA(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Wire bytes 02 01 04 03 give 0x01020304. The shifts are done unsigned, so a top byte of 0x80
    // or more does not overflow a signed int before the final cast.
    uint8_t b[4] = {};
    if (!body.ReadBytes(b, sizeof(b)) || body.HasError())
        return HandlerStatus::Error;
    // Bytes 1, 0, 3, 2 from the most significant down.
    const int32_t value = int32_t(uint32_t(b[1]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[3]) << 8 | b[2]);
    return SetPlayerValue(context, value, &LocalPlayerInfo::valueA, kValueATrigger);
}

HandlerStatus HandleSetPlayerValueB(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t value = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    return SetPlayerValue(context, value, &LocalPlayerInfo::valueB, kValueBTrigger);
}

HandlerStatus HandleSetMixerGroupVolume(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t key = body.ReadU16();
    const int32_t level = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio == nullptr || !context.audio->IsConfigured())
        return HandlerStatus::Handled;
    const std::shared_ptr<MixerWorker>& output = context.audio->Engine().GetOutput();
    if (!output || output->GetMixer() == nullptr)
        return HandlerStatus::Handled;
    // A key without a group does nothing. Otherwise a level of 16384 sets the volume to 0.25, and
    // the shared pointer keeps the group alive during the call.
    if (const std::shared_ptr<MixerGroup> group = output->GetMixer()->FindGroup(key))
        group->SetUserVolume(std::clamp(float(level) / 65536.0f, 0.0f, 1.0f));
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetSessionCountdown(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t n = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    LocalPlayerInfo* player = context.players != nullptr ? context.players->player.get() : nullptr;
    if (player == nullptr)
        return HandlerStatus::Handled;
    // Without the hook the mode counts as 0, so the countdown uses the game's factor of 30.
    const int32_t mode = context.sessionHooks.appMode ? context.sessionHooks.appMode() : 0;
    // With n = 10 this gives 25 in the lobby mode and 300 otherwise. Multiplying first matters: n
    // = 3 gives 75 / 10 = 7, while dividing first would give 0.
    player->countdown = mode == kLobbyMode ? n * 25 / 10 : n * 30;
    if (context.changeLog != nullptr)
        context.changeLog->StampSerial(ChangeLog::kStatusValueSerial);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePrefetchSound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The cast to unsigned turns negative ids into values above INT32_MAX, so the single
    // comparison below drops them: -1 becomes 4294967295.
    const uint32_t group = uint32_t(body.ReadInt32BE());
    if (body.HasError())
        return HandlerStatus::Error;
    // A group past the archive's 31-bit range names nothing.
    if (context.audio != nullptr && group <= uint32_t(INT32_MAX))
        context.audio->PrefetchSound(int32_t(group));
    return HandlerStatus::Handled;
}

HandlerStatus HandleEndSoundLoop(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t key = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr)
        context.audio->EndLoopByTag(key);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlayCharacterSequences(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The index, the four ids and the last byte are all read before the NPC is looked up, so a
    // short body is an error even for an unknown index.
    const int32_t index = body.ReadU16();
    std::array<int32_t, 4> ids {};
    for (int32_t& id : ids)
        id = body.ReadInt32BE();
    const uint8_t x = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    const CharacterUpdateServices* characters = context.characters;
    if (characters == nullptr || characters->npcs == nullptr)
        return HandlerStatus::Handled;
    if (const CharacterRef& character = characters->npcs->Find(index))
        character->SetMovementAnimations(ids, Negated(x), true, characters->ticketGroup);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLaunchProjectile(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The fields lie in mixed order and byte forms, so the body is copied whole and then picked
    // apart by position.
    uint8_t b[25] = {};
    if (!body.ReadBytes(b, sizeof(b)) || body.HasError())
        return HandlerStatus::Error;
    // The low byte is shifted by 128, so the id that launches nothing arrives as b[4] = 255 and
    // b[3] = 127.
    const int32_t id = int32_t(b[4]) * 256 + Plus128(b[3]);
    if (id == kNoProjectile)
        return HandlerStatus::Handled;
    // Bit 0 makes the path follow the ground and bit 1 selects the smaller scale of the start
    // height.
    const int32_t s = From128(b[5]);
    const int32_t x = int32_t(b[10]) * 256 + b[9];
    const int32_t z = int32_t(b[24]) * 256 + b[23];
    // The distance is a signed byte in negated form: wire byte 251 gives 5, while 3 gives 253,
    // which the int8_t cast turns into -3.
    const int32_t dx = int8_t(uint8_t(Negated(b[2])));
    const int32_t dz = int8_t(uint8_t(Negated(b[13])));
    const int32_t angle = Plus128(b[17]);
    PathEffectArguments arguments;
    arguments.effectId = id;
    arguments.startTick = int32_t(b[22]) * 256 + b[21];
    arguments.endTick = int32_t(b[0]) * 256 + Plus128(b[1]);
    // Source and target are both 24-bit values but in opposite byte order: the source has its high
    // byte first, the target its low byte first.
    arguments.source = int32_t(b[6]) << 16 | int32_t(b[7]) << 8 | b[8];
    arguments.target = int32_t(b[16]) << 16 | int32_t(b[15]) << 8 | b[14];
    arguments.followsGround = uint8_t(s & 1);
    // Wire byte 246 gives 10, which becomes 40 with bit 1 set and 160 without it. The end height
    // has no such choice and is scaled by 16.
    arguments.startHeight = Negated(b[12]) * ((s & 2) != 0 ? 4 : 16);
    arguments.endHeight = Plus128(b[18]) * 16;
    arguments.sourceX = x * 256;
    arguments.sourceZ = z * 256;
    // The distance is added before scaling: x = 100 and dx = -3 give a source of 25600 and a
    // target of 24832.
    arguments.targetX = (x + dx) * 256;
    arguments.targetZ = (z + dz) * 256;
    arguments.startOffset = (int32_t(b[19]) * 256 + b[20]) * 4;
    // A decoded 255, sent as wire byte 127, is not an angle but the mark for none, passed on as
    // -1.
    arguments.angleByte = angle == 255 ? -1 : angle;
    arguments.level = Negated(b[11]);
    if (context.pathEffects != nullptr && context.scenes != nullptr)
        context.pathEffects->Add(context.scenes->GetCurrentScene(), arguments);
    return HandlerStatus::Handled;
}

} // namespace hvn
