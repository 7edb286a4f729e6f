/*
 * Applies the server's messages about one zone, a square of 8 by 8 tiles: items on the ground,
 * sounds, launched effects and the clearing of the zone. HandleSetZoneBase, HandleZoneBatch and
 * HandleClearZone store the zone's corner and level in the context, and the tile messages add a
 * packed offset to it, so one of those three has to come first. HandleZoneBatch also runs a series
 * of sub-messages through the zone table and finds each next one by how far the last handler read.
 * For that reason a handler takes its whole body before it decides to ignore a message. Targets
 * absent from the context are skipped and the message is still handled.
 */
#include "handlers/ZoneMessages.h"

#include "audio/AudioManager.h"
#include "core/PacketBuffer.h"
#include "definitions/SceneryDefinition.h"
#include "handlers/PathEffectList.h"
#include "login/PlayerRecords.h"
#include "scene/ItemStackEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"
#include "scene/ZoneClear.h"
#include "scene/square/SceneryPlacement.h"

#include <algorithm>

namespace hvn {

namespace {

// Turns a signed offset in zones into a world tile: with a scene base x of 3200, dx 5 gives 3240
// and dx -1 gives 3192. The result is a copy, so a later move of the scene base does not shift it
// until the next message that sets the zone.
void SetZoneBase(HandlerContext& context, int32_t dx, int32_t dz, int32_t level)
{
    context.zoneBase.x = context.world.sceneBaseX + dx * 8;
    context.zoneBase.z = context.world.sceneBaseZ + dz * 8;
    context.zoneBase.level = level;
}

// Edge of a zone in tiles, and edge of a tile in scene units.
constexpr int32_t kZoneMessageTiles = 8;
constexpr int32_t kZoneTileUnits = 512;
// The effect id, the largest a 16-bit field can hold, with which the launch messages do nothing.
constexpr int32_t kZoneNoEffect = 65535;

TileLocation ZoneMessageTile(const HandlerContext& context, uint8_t position)
{
    // Bits 4-6 are the x offset and bits 0-2 the z offset, each 0..7; the masks drop bits 3 and 7.
    // Position 0x53 is 5 tiles along x and 3 along z from the zone's corner.
    return {context.zoneBase.level, context.zoneBase.x + ((position >> 4) & 7), context.zoneBase.z + (position & 7)};
}

// Step 3 of the item messages: the world view keeps items outside the region in kinds 6 and 7.
void AddTileItem(HandlerContext& context, const TileLocation& tile, int32_t itemId, int32_t count)
{
    if (context.tileStacks == nullptr)
        return;
    const bool keepOutside = context.world.regionKind == 6 || context.world.regionKind == 7;
    if (!keepOutside && !context.tileStacks->InRegion(tile.x, tile.z))
        return;
    (void)ItemStackEntity::Add(*context.tileStacks, tile, itemId, count);
}

// Shared by both sound messages, which differ in one trailing byte and in the group it can select.
// The sound is dropped when its tile lies outside the region, whatever the region kind, unlike
// items.
HandlerStatus AreaSound(HandlerContext& context, PacketBuffer& body, bool zoneEntry)
{
    const uint8_t position = body.ReadU8();
    const int32_t soundId = body.ReadInt32BE();
    const uint8_t loopAndRange = body.ReadU8();
    const int32_t delay = body.ReadU8();
    const int32_t volume = body.ReadU8();
    const int32_t rate = body.ReadU16();
    // Read only for the zone form. Reading it for the other form would run past that message's
    // last field.
    const uint8_t choice = zoneEntry ? body.ReadU8() : 0;
    if (body.HasError())
        return HandlerStatus::Error;
    const TileLocation tile = ZoneMessageTile(context, position);
    if (context.audio == nullptr || context.tileStacks == nullptr || !context.tileStacks->InRegion(tile.x, tile.z))
        return HandlerStatus::Handled;
    const Scene* scene = context.scenes != nullptr ? context.scenes->GetCurrentScene().Get() : nullptr;
    if (scene == nullptr)
        return HandlerStatus::Handled;
    // A ground height that is not ready does not hold the sound back: it plays at height 0
    // instead.
    int32_t ground = 0;
    if (scene->GetGroundHeight(ground, tile.level, tile.x * kZoneTileUnits, tile.z * kZoneTileUnits, 0, 0)
        != ArchiveStatus::Ready)
        ground = 0;
    // The point is the tile's corner, not its centre, since no half tile is added.
    const float at[3] = {float(tile.x * kZoneTileUnits), float(ground), float(tile.z * kZoneTileUnits)};
    // Only a choice of exactly 1 in the zone form selects group 8; every other value falls back to
    // the effects group.
    const int32_t group = zoneEntry && choice == 1 ? 8 : AudioManager::kGroupEffects;
    // The upper four bits count tiles. For 0x52 the range is 5 * 512 = 2560 units, and the low
    // three bits pass 2 to the call below.
    const int32_t range = ((loopAndRange >> 4) & 15) * kZoneTileUnits;
    (void)context.audio->PlayIfAudible(AudioManager::kTypeEffect, soundId, loopAndRange & 7, volume, group, 0, range, at,
                                       tile.level, rate, delay);
    return HandlerStatus::Handled;
}

// Drops the effect when the effect list or the scene manager is absent. The effect is tied to the
// scene that is current at the time of the message.
void Launch(HandlerContext& context, const PathEffectArguments& arguments)
{
    if (context.pathEffects == nullptr || context.scenes == nullptr)
        return;
    context.pathEffects->Add(context.scenes->GetCurrentScene(), arguments);
}

} // namespace

HandlerStatus HandleSetZoneBase(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The offsets are signed, since a zone may lie before the scene base: byte 131 gives 128 - 131
    // = -3.
    const int32_t dx = int8_t(uint8_t(128 - body.ReadU8()));
    const int32_t dz = int8_t(uint8_t(128 - body.ReadU8()));
    // Sent negated and kept unsigned: byte 254 gives level 2.
    const int32_t level = uint8_t(-body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    SetZoneBase(context, dx, dz, level);
    return HandlerStatus::Handled;
}

HandlerStatus HandleZoneBatch(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming)
{
    // The same three fields as in HandleSetZoneBase but with other transforms, so the two decoders
    // cannot be swapped. Here byte 125 gives a dx of -3.
    const int32_t dx = int8_t(uint8_t(body.ReadU8() - 128));
    const int32_t dz = int8_t(uint8_t(-body.ReadU8()));
    const int32_t level = uint8_t(-body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    // Has to precede the loop, because the sub-messages place their tiles from the stored zone.
    SetZoneBase(context, dx, dz, level);

    // The size is compared with the body's position, so it has to count from the body's start and
    // include the three bytes of the zone base. The loop ends when the sub-messages have used it
    // up.
    while (int64_t(body.Position()) < int64_t(size)) {
        const int subOpcode = body.ReadU8();
        if (body.HasError())
            return HandlerStatus::Error;
        // An unknown sub-opcode ends the batch, as nothing tells where its body stops.
        // Sub-messages already run before it keep their effect, so an Error here does not mean
        // that nothing changed.
        const ServerProtEntry* entry = context.zoneTable != nullptr ? context.zoneTable->Find(subOpcode) : nullptr;
        if (entry == nullptr)
            return HandlerStatus::Error;
        if (!entry->handler) {
            // Only a fixed size says where an unread sub-message ends.
            if (entry->sizeKind < 0 || body.Remaining() < size_t(entry->sizeKind))
                return HandlerStatus::Error;
            body.Skip(size_t(entry->sizeKind));
            continue;
        }
        // The view spans everything left in the batch, not just this sub-message, so it does not
        // stop a handler from reading into the next one. Its final position is the only measure of
        // what was used.
        PacketBuffer rest = PacketBuffer::View(body.Data() + body.Position(), body.Remaining());
        const HandlerStatus status = entry->handler(rest, entry->sizeKind, incoming);
        // Unused counts as a failure too: the batch goes on only when the position the handler
        // left can be relied on.
        if (status == HandlerStatus::Error || status == HandlerStatus::Unused || rest.HasError())
            return HandlerStatus::Error;
        // Moves the outer buffer by what the handler read through the view. A handler that
        // returned early with bytes unread would make the loop take one of them for the next
        // sub-opcode.
        body.Skip(size_t(rest.Position()));
    }
    return HandlerStatus::Handled;
}

// Adds an item unless the message names the local player as its owner. Without a local player
// record the owner cannot match and the item is added.
HandlerStatus HandleAddTileItem(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t owner = body.ReadU16();
    const uint8_t position = uint8_t(-body.ReadU8());
    const int32_t idHigh = body.ReadU8();
    const int32_t idLow = uint8_t(body.ReadU8() - 128);
    // The count comes low byte first, the id above high byte first. Count bytes 0x85 0x01 give 5
    // and 1, so 0x0105 or 261.
    const int32_t countLow = uint8_t(body.ReadU8() - 128);
    const int32_t countHigh = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    const LocalPlayerInfo* player = context.players != nullptr ? context.players->player.get() : nullptr;
    if (player != nullptr && player->playerIndex == owner)
        return HandlerStatus::Handled;
    AddTileItem(context, ZoneMessageTile(context, position), idHigh << 8 | idLow, countHigh << 8 | countLow);
    return HandlerStatus::Handled;
}

// Carries no owner, so it applies to the local player's items as well. The count's bytes are
// untransformed here, low byte first.
HandlerStatus HandleAddTileItemShort(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t itemId = body.ReadU16();
    const int32_t countLow = body.ReadU8();
    const int32_t countHigh = body.ReadU8();
    const uint8_t position = uint8_t(128 - body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    AddTileItem(context, ZoneMessageTile(context, position), itemId, countHigh << 8 | countLow);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetTileItemCount(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = body.ReadU8();
    const int32_t itemId = body.ReadU16();
    const int32_t oldCount = body.ReadU16();
    const int32_t newCount = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    ItemStackEntity* stack =
        context.tileStacks != nullptr ? context.tileStacks->Find(ZoneMessageTile(context, position)) : nullptr;
    if (stack == nullptr)
        return HandlerStatus::Handled;
    bool changed = false;
    // An entry has to match both the id and the old count, which tells apart several stacks of one
    // item on a tile. There is no early exit, so two entries that both match are both changed.
    for (ItemStackEntry& entry : stack->Entries()) {
        if (entry.itemId == itemId && entry.amount == oldCount) {
            entry.amount = newCount;
            changed = true;
        }
    }
    // The layers are ordered again only after a count has really changed; a message that matches
    // nothing leaves the stack alone.
    if (changed)
        stack->OrderLayers();
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemoveTileItem(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t itemId = body.ReadU16();
    const uint8_t position = uint8_t(128 - body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.tileStacks == nullptr)
        return HandlerStatus::Handled;
    const TileLocation tile = ZoneMessageTile(context, position);
    ItemStackEntity* stack = context.tileStacks->Find(tile);
    // No stack on the tile, or no such item in it, is not an Error: the message is handled with
    // nothing changed.
    if (stack == nullptr || !stack->RemoveEntry(itemId))
        return HandlerStatus::Handled;
    // A stack that lost its last entry leaves the registry, so later lookups on the tile find
    // none. Otherwise the remaining entries need their contents refreshed. The stack pointer is
    // not used after the erase.
    if (stack->Entries().empty())
        context.tileStacks->Erase(tile);
    else
        stack->RefreshContents();
    return HandlerStatus::Handled;
}

HandlerStatus HandleClearZone(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // Three different transforms in one message: dx is negated, dz is plain and the level is sent
    // as 128 - value. Byte 253 gives a dx of 3.
    const int32_t dx = int8_t(uint8_t(-body.ReadU8()));
    const int32_t dz = int8_t(body.ReadU8());
    const int32_t level = uint8_t(128 - body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    // The cleared zone also becomes the current one, so tile messages that follow place their
    // tiles in it.
    SetZoneBase(context, dx, dz, level);
    const ZoneBase& zone = context.zoneBase;
    if (context.tileStacks != nullptr)
        context.tileStacks->EraseInArea(zone.level, zone.x, zone.z, kZoneMessageTiles);
    if (context.placements != nullptr) {
        context.placements->ClearArea({zone.level, zone.x, zone.z},
                                      {zone.level, zone.x + kZoneMessageTiles, zone.z + kZoneMessageTiles});
        context.placements->RemoveWaitingInArea(zone.level, zone.x, zone.z, kZoneMessageTiles);
        // The kept region follows the scene base again; unknown until a scene message placed it.
        if (context.world.originSet != 0)
            context.placements->UpdateRegion(context.world.sceneBaseX, context.world.sceneBaseZ,
                                             context.world.regionSize);
    }
    // The scene's objects of the zone: those changes made leave, those changes matched reset.
    if (context.scenes != nullptr) {
        // With no current scene there are no objects to clear, and the work above on items and
        // placements stands by itself.
        if (const SceneRef& scene = context.scenes->GetCurrentScene())
            ClearZoneEntities(*scene, zone.level, zone.x, zone.z);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleAreaSound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The short form of ten bytes, which plays in the effects group.
    return AreaSound(context, body, false);
}

HandlerStatus HandleZoneAreaSound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The form of eleven bytes, whose last byte can select the other group.
    return AreaSound(context, body, true);
}

// Asks for the models of one shape of an object ahead of use and changes nothing else. If the
// definition is not ready the request is dropped, and this handler does not try again.
HandlerStatus HandlePreloadObjectModels(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t definitionId = body.ReadInt32BE();
    int32_t shape = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // The two secondary shapes load the models of the shapes they stand beside.
    if (shape == 23)
        shape = 2;
    else if (shape == 24)
        shape = 8;
    if (context.objectDefinitions == nullptr || !context.requestModelGroup)
        return HandlerStatus::Handled;
    SharedPtr<SceneryDefinition> definition;
    if (context.objectDefinitions->Find(definitionId, definition) != ArchiveStatus::Ready || !definition)
        return HandlerStatus::Handled;
    // The shape codes and the model lists run in parallel by index. Stopping at the shorter one
    // keeps each index valid in both.
    const size_t lists = std::min<size_t>(definition->shapeCodes.Size(), definition->modelIdLists.Size());
    for (size_t i = 0; i < lists; ++i) {
        // The search goes on after a match, so a shape code listed twice has the models of both
        // lists requested.
        if (int32_t(definition->shapeCodes[i]) != shape)
            continue;
        for (const int32_t modelId : definition->modelIdLists[i])
            context.requestModelGroup(modelId);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleLaunchEffect(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t start = body.ReadU8();
    const uint8_t flags = body.ReadU8();
    const int32_t dx = body.ReadS8();
    const int32_t dz = body.ReadS8();
    const int32_t value1 = int32_t(body.ReadU24());
    const int32_t value2 = int32_t(body.ReadU24());
    const int32_t effectId = body.ReadU16();
    const int32_t rawM = body.ReadU8();
    const int32_t rawO = body.ReadU8();
    const int32_t startTime = body.ReadU16();
    const int32_t time2 = body.ReadU16();
    const int32_t angle = body.ReadU8();
    const int32_t rawG = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    // Tested only after all fields were read, so that a batch still moves on past this message.
    if (effectId == kZoneNoEffect)
        return HandlerStatus::Handled;
    // The start is in half tiles, 0..15 on each axis. With a zone x of 3200 and start 0x35, halfX
    // is 6403, and 6403 * 256 = 1639168 units, the middle of tile 3201.
    const int32_t halfX = context.zoneBase.x * 2 + (start >> 4);
    const int32_t halfZ = context.zoneBase.z * 2 + (start & 15);
    PathEffectArguments arguments;
    arguments.effectId = effectId;
    arguments.startTick = startTime;
    arguments.endTick = time2;
    arguments.source = value1;
    arguments.target = value2;
    arguments.followsGround = flags & 1;
    // Bit 1 of the flags selects a finer step for the start height: a raw 10 becomes 40 with it
    // and 160 without. The end height always uses steps of 16.
    arguments.startHeight = rawM * ((flags & 2) != 0 ? 4 : 16);
    arguments.endHeight = rawO * 16;
    arguments.sourceX = halfX * 256;
    arguments.sourceZ = halfZ * 256;
    // The target is relative to the start, with dx and dz in signed half tiles: a dx of -2 is one
    // whole tile back.
    arguments.targetX = (halfX + dx) * 256;
    arguments.targetZ = (halfZ + dz) * 256;
    arguments.startOffset = rawG * 4;
    // The byte 255 is passed on as -1; 0..254 stay as they are.
    arguments.angleByte = angle == 255 ? -1 : angle;
    arguments.level = context.zoneBase.level;
    Launch(context, arguments);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLaunchTileEffect(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t start = body.ReadU8();
    const int32_t dx = body.ReadS8();
    const int32_t dz = body.ReadS8();
    const int32_t value2 = int32_t(body.ReadU24());
    const int32_t effectId = body.ReadU16();
    const int32_t rawM = body.ReadU8();
    const int32_t rawO = body.ReadU8();
    const int32_t startTime = body.ReadU16();
    const int32_t time2 = body.ReadU16();
    const int32_t angle = body.ReadU8();
    const int32_t rawG = body.ReadU16();
    // These bytes are not used, but they belong to the message and have to be consumed, or a batch
    // would read them as the next sub-opcode.
    body.Skip(3);
    if (body.HasError())
        return HandlerStatus::Error;
    if (effectId == kZoneNoEffect)
        return HandlerStatus::Handled;
    // The start packs whole tiles here: bits 3-5 for x, bits 0-2 for z, and bit 7 for
    // followsGround below. Start 0x9D means x + 3, z + 5 with the flag set.
    const int32_t tileX = context.zoneBase.x + ((start >> 3) & 7);
    const int32_t tileZ = context.zoneBase.z + (start & 7);
    PathEffectArguments arguments;
    arguments.effectId = effectId;
    arguments.startTick = startTime;
    arguments.endTick = time2;
    // A fixed source, as this message carries only the target's value.
    arguments.source = 0xFF0000;
    arguments.target = value2;
    arguments.followsGround = (start >> 7) & 1;
    arguments.startHeight = rawM * 16;
    arguments.endHeight = rawO * 16;
    // The half moves the point from the tile's corner to its centre: tile 3203 gives 3203.5 * 512
    // = 1640192. In this message dx and dz count whole tiles, not the half tiles of
    // HandleLaunchEffect.
    arguments.sourceX = int32_t((float(tileX) + 0.5f) * 512.0f);
    arguments.sourceZ = int32_t((float(tileZ) + 0.5f) * 512.0f);
    arguments.targetX = int32_t((float(tileX + dx) + 0.5f) * 512.0f);
    arguments.targetZ = int32_t((float(tileZ + dz) + 0.5f) * 512.0f);
    arguments.startOffset = rawG * 4;
    arguments.angleByte = angle == 255 ? -1 : angle;
    arguments.level = context.zoneBase.level;
    Launch(context, arguments);
    return HandlerStatus::Handled;
}

} // namespace hvn
