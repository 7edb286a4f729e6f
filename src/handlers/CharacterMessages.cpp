/*
 * Adapts character messages to the services held by the handler context. The handlers for the two
 * character lists and the preview check that their service exists, then pass the body to a decoder
 * that reports the status. The icon override and the local player's update are read here instead:
 * the first is written into the character's own icon record, the second is copied out whole for
 * the context's hook.
 */
#include "handlers/CharacterMessages.h"

#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/PlayerListUpdate.h"
#include "login/PlayerRecords.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/SceneManager.h"

#include <cstring>

namespace hvn {

namespace {

// Null when the context holds no player records; LocalPlayerEntity takes that as having no local
// player.
const LocalPlayerInfo* LocalInfo(const HandlerContext& context)
{
    return context.players != nullptr ? context.players->player.get() : nullptr;
}

} // namespace

HandlerStatus HandleCharacterUpdateMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    if (context.characters == nullptr || context.characters->npcs == nullptr)
        return HandlerStatus::Handled;
    const SceneRef scene = context.scenes != nullptr ? context.scenes->GetCurrentScene() : SceneRef();
    const int32_t tick = context.tickCount ? context.tickCount() : 0;
    return context.characters->npcs->HandleUpdateMessage(*context.characters, LocalInfo(context), scene, tick, body,
                                                         size);
}

HandlerStatus HandlePlayerListUpdateMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    if (context.characters == nullptr || context.characters->players == nullptr || context.playerServices == nullptr)
        return HandlerStatus::Handled;
    const int32_t tick = context.tickCount ? context.tickCount() : 0;
    return HandlePlayerListUpdate(*context.characters->players, *context.playerServices, LocalInfo(context), tick,
                                  body, size);
}

HandlerStatus HandlePreviewAppearanceMessage(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    if (context.playerServices == nullptr) {
        // With no services to decode it, the message is still consumed, so the claimed size is
        // checked against what is left before the skip.
        if (size < 0 || size_t(size) > body.Remaining())
            return HandlerStatus::Error;
        body.Skip(size_t(size));
        return HandlerStatus::Handled;
    }
    return HandlePreviewAppearance(context.keyedCharacters, *context.playerServices, body, size);
}

HandlerStatus HandleSetCharacterPartOverride(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The cast wraps the subtraction into a byte: 0x83 gives slot 3, while 0x7F gives 255 and
    // fails the range check below.
    const uint32_t slot = uint8_t(body.ReadU8() - 128);
    const uint32_t b2 = body.ReadU8();
    const uint32_t b3 = body.ReadU8();
    const uint32_t b0 = body.ReadU8();
    const uint32_t b1 = body.ReadU8();
    // Wire bytes 22 11 44 33 (hex) arrive as b2, b3, b0, b1 and give 0x11223344.
    const int32_t value = int32_t(b3 << 24 | b2 << 16 | b1 << 8 | b0);
    const int32_t second = body.ReadS16();
    const int32_t key = body.ReadU16();
    // Eight slots: a slot byte outside 0x80..0x87 would write past the record.
    if (body.HasError() || slot >= OverheadIconRecord::kEntries)
        return HandlerStatus::Error;
    if (context.characters == nullptr || context.characters->npcs == nullptr)
        return HandlerStatus::Handled;
    const CharacterRef& ref = context.characters->npcs->Find(key);
    if (!ref || ref->Kind() != int32_t(EntityKind::NonPlayerCharacter))
        return HandlerStatus::Handled;
    NonPlayerCharacter& c = static_cast<NonPlayerCharacter&>(*ref);
    // The first override makes the record. Without an active definition there are no default icons
    // to start from, so fillHoles tells a later full icon set to fill only the entries still at -1
    // and keep this one.
    if (!c.iconOverride) {
        c.iconOverride = c.TakeIconRecord();
        if (c.ActiveDefinition())
            c.iconOverride->InitFromDefinition(*c.ActiveDefinition());
        else
            c.iconOverride->fillHoles = true;
    }
    c.iconOverride->spriteIds[slot] = value;
    c.iconOverride->frameIndices[slot] = second;
    c.OnIconRecordChanged();
    return HandlerStatus::Handled;
}

HandlerStatus HandleLocalPlayerUpdate(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    if (size < 1 || size_t(size) > body.Remaining())
        return HandlerStatus::Error;
    // Taken before the header is read, so that the copy below starts with the header byte.
    const uint8_t* bytes = body.Data() + body.Position();
    const int8_t header = body.ReadS8();
    const EntityTable* players = context.characters != nullptr ? context.characters->players : nullptr;
    const SharedPtr<Character>& entity = LocalPlayerEntity(LocalInfo(context), players);
    if (!entity)
        return HandlerStatus::NotReady;
    LocalPlayerUpdateState state;
    state.entity = entity;
    state.body.Resize(size_t(size), ByteArray::kUninitialised);
    std::memcpy(state.body.Data(), bytes, size_t(size));
    // Byte 0 of the copy is the header, already held in `header`, so decoding starts at 1.
    state.position = 1;
    state.header = header;
    if (context.localPlayerUpdate)
        context.localPlayerUpdate(state);
    // The header read has already moved the body by one. The hook works on the copy, so the body
    // ends in the same place however much of it the hook reads.
    body.Skip(size_t(size) - 1);
    return HandlerStatus::Handled;
}

} // namespace hvn
