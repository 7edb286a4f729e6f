/*
 * Decodes the placed-object messages into pooled placement records for the placement queue. The
 * handlers share one order: read the fields, refuse a body that ran short or a tile out of range,
 * return quietly when there is no placement store, and only then build a record, so a refused
 * message has no effect. Additions, replacements and removals go through a helper that adds a
 * second record for shapes 2 and 8; state changes are stamped with a cycle and a tick and queued
 * alone.
 */
#include "handlers/PlacementMessages.h"

#include "core/PacketBuffer.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"

#include <vector>

namespace hvn {

namespace {

constexpr int32_t kModeAdd = 2;
constexpr int32_t kModeRemove = 3;
constexpr int32_t kModeReplace = 4;
// Top bit of the decoded shape byte. Additions and replacements also hand it to the record as its
// last argument; the removal and the state changes refuse it.
constexpr uint8_t kTransformFollows = 0x80;
constexpr uint8_t kSecondaryWall = 23;
constexpr uint8_t kSecondaryDecoration = 24;

// Bits 3 and 7 of the position byte are ignored. For example 0x35 is 3 tiles along x and 5 along z
// from the zone base; the level is the base's own.
PlacementPosition ZoneTile(const HandlerContext& context, uint8_t position)
{
    return {context.zoneBase.level, context.zoneBase.x + ((position >> 4) & 7), context.zoneBase.z + (position & 7)};
}

bool InRange(const PlacementPosition& at)
{
    return PlacementRecord::InTileRange(at.tileX, at.tileZ);
}

// The record of the secondary slot beside walls (2) and wall decorations (8); empty otherwise.
SharedPtr<PlacementRecord> Secondary(const PlacementRecord& first)
{
    uint8_t shape = 0;
    uint8_t turn = 0;
    if (first.placement.shape == 2) {
        shape = kSecondaryWall;
        turn = 1;
    } else if (first.placement.shape == 8) {
        shape = kSecondaryDecoration;
        turn = 2;
    } else {
        return {};
    }
    ObjectPlacement placement = first.placement;
    placement.shape = shape;
    // The rotation wraps within 0..3: a wall at rotation 3 gets its secondary at (3 + 1) & 3 = 0,
    // a decoration at (3 + 2) & 3 = 1.
    placement.rotation = uint8_t((first.placement.rotation + turn) & 3);
    // Mode, object id and position come from the first record, so both slots are asked for the
    // same change. Overrides are not copied.
    return PlacementRecord::CreatePooled(first.mode, first.objectId, -1, first.position, placement, 0);
}

void QueueWithSecondary(HandlerContext& context, const SharedPtr<PlacementRecord>& record)
{
    SharedPtr<PlacementRecord> secondary = Secondary(*record);
    context.placements->Queue(record);
    if (secondary)
        context.placements->Queue(std::move(secondary));
}

void TellMapView(HandlerContext& context, const PlacementRecord& record)
{
    if (context.mapViewPlacementChange)
        context.mapViewPlacementChange(record);
}

// The server cycle and the tick a state change is stamped with.
void StampStateChange(HandlerContext& context, PlacementRecord& record, int32_t argument)
{
    // A missing registry or tick source stamps 0 instead of failing.
    record.stateB = argument;
    record.cycle = context.tickets != nullptr ? int32_t(context.tickets->CurrentCycle()) : 0;
    record.tick = context.tickCount ? context.tickCount() : 0;
}

bool ReadShortList(PacketBuffer& body, std::vector<uint16_t>& out)
{
    // The count is one byte, so at most 255 entries; the loop stops after the first failed read
    // instead of running through the rest of the count.
    const uint8_t count = body.ReadU8();
    for (uint32_t i = 0; i < count && !body.HasError(); ++i)
        out.push_back(body.ReadU16());
    return !body.HasError();
}

} // namespace

HandlerStatus HandleAddPlacedObject(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = body.ReadU8();
    // The subtraction wraps in a byte: 118 on the wire is 10, and 200 is 184, which has the
    // transform bit set.
    const uint8_t shapeByte = uint8_t(128 - body.ReadU8());
    const int32_t objectId = int32_t(body.ReadU32());
    ObjectPlacement placement;
    if (!ReadPlacementTransform(placement, shapeByte, body) || body.HasError())
        return HandlerStatus::Error;
    const PlacementPosition at = ZoneTile(context, position);
    if (!InRange(at))
        return HandlerStatus::Error;
    // Checked only after validation, so a malformed message is an error with or without a store.
    if (context.placements == nullptr)
        return HandlerStatus::Handled;
    SharedPtr<PlacementRecord> record =
        PlacementRecord::CreatePooled(kModeAdd, objectId, -1, at, placement, shapeByte & kTransformFollows);
    // The map view sees the first record alone, before it is queued; the secondary is not
    // reported.
    TellMapView(context, *record);
    QueueWithSecondary(context, record);
    return HandlerStatus::Handled;
}

HandlerStatus HandleReplacePlacedObject(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = uint8_t(body.ReadU8() - 128);
    const uint8_t listFlags = body.ReadU8();
    const uint8_t shapeByte = uint8_t(body.ReadU8() - 128);
    const int32_t objectId = int32_t(body.ReadU32Mixed());
    ObjectPlacement placement;
    if (!ReadPlacementTransform(placement, shapeByte, body) || body.HasError())
        return HandlerStatus::Error;
    std::vector<uint32_t> values;
    std::vector<uint16_t> firstShorts;
    std::vector<uint16_t> secondShorts;
    // Bit 0 means no lists follow, whatever bits 1 to 3 say. Otherwise each of those bits
    // announces one counted list, in this order.
    if ((listFlags & 0x01) == 0) {
        if ((listFlags & 0x02) != 0) {
            const uint8_t count = body.ReadU8();
            for (uint32_t i = 0; i < count && !body.HasError(); ++i)
                values.push_back(body.ReadU32());
        }
        if ((listFlags & 0x04) != 0 && !ReadShortList(body, firstShorts))
            return HandlerStatus::Error;
        if ((listFlags & 0x08) != 0 && !ReadShortList(body, secondShorts))
            return HandlerStatus::Error;
        // Catches a 32-bit list that was cut short, since its loop only stops and reports nothing.
        if (body.HasError())
            return HandlerStatus::Error;
    }
    const PlacementPosition at = ZoneTile(context, position);
    if (!InRange(at))
        return HandlerStatus::Error;
    if (context.placements == nullptr)
        return HandlerStatus::Handled;
    SharedPtr<PlacementRecord> record =
        PlacementRecord::CreatePooled(kModeReplace, objectId, -1, at, placement, shapeByte & kTransformFollows);
    // Lists that are announced but all empty create no overrides object, as if none had been sent.
    if (!values.empty() || !firstShorts.empty() || !secondShorts.empty())
        record->overrides =
            PlacementOverrides::Create(std::move(values), std::move(firstShorts), std::move(secondShorts));
    QueueWithSecondary(context, record);
    return HandlerStatus::Handled;
}

HandlerStatus HandleRemovePlacedObject(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = body.ReadU8();
    const uint8_t shapeByte = uint8_t(body.ReadU8() - 128);
    if (body.HasError() || (shapeByte & kTransformFollows) != 0)
        return HandlerStatus::Error;
    ObjectPlacement placement;
    (void)ReadPlacementTransform(placement, shapeByte, body);
    const PlacementPosition at = ZoneTile(context, position);
    if (!InRange(at))
        return HandlerStatus::Error;
    if (context.placements == nullptr)
        return HandlerStatus::Handled;
    SharedPtr<PlacementRecord> record = PlacementRecord::CreatePooled(kModeRemove, -1, -1, at, placement, 0);
    TellMapView(context, *record);
    // The slot is emptied at once, while the removal itself waits in the queue.
    context.placements->ClearSlot(record->PlacementKey());
    QueueWithSecondary(context, record);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlacedObjectStateAt(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t argument = uint8_t(128 - body.ReadU8());
    const uint32_t packed = body.ReadU32();
    const uint8_t shapeByte = body.ReadU8();
    const int32_t stateValue = int32_t(body.ReadU32Mixed());
    if (body.HasError() || (shapeByte & kTransformFollows) != 0)
        return HandlerStatus::Error;
    PlacementPosition at;
    // Level in bits 28-29, x in bits 14-27, z in bits 0-13: 320867456 is level 1, x 3200, z 3200.
    // All ones keeps the default position. A 14-bit field cannot exceed 16,383, so no range check
    // follows.
    if (packed != 0xFFFFFFFFu)
        at = {int32_t((packed >> 28) & 3), int32_t((packed >> 14) & 0x3FFF), int32_t(packed & 0x3FFF)};
    ObjectPlacement placement;
    (void)ReadPlacementTransform(placement, shapeByte, body);
    if (context.placements == nullptr)
        return HandlerStatus::Handled;
    const bool ownTransform = PlacementRecord::TypeClass(placement.shape) != 0;
    SharedPtr<PlacementRecord> record = PlacementRecord::CreatePooled(PlacementRecord::kStateChange, -1, stateValue,
                                                                      at, placement, ownTransform ? 1 : 0);
    StampStateChange(context, *record, argument);
    context.placements->Queue(std::move(record));
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlacedObjectState(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = body.ReadU8();
    const int32_t argument = uint8_t(128 - body.ReadU8());
    // Negation in a byte: 246 on the wire is shape byte 10.
    const uint8_t shapeByte = uint8_t(-body.ReadU8());
    const int32_t stateValue = int32_t(body.ReadU32LE());
    if (body.HasError() || (shapeByte & kTransformFollows) != 0)
        return HandlerStatus::Error;
    const PlacementPosition at = ZoneTile(context, position);
    if (!InRange(at))
        return HandlerStatus::Error;
    ObjectPlacement placement;
    (void)ReadPlacementTransform(placement, shapeByte, body);
    if (context.placements == nullptr)
        return HandlerStatus::Handled;
    SharedPtr<PlacementRecord> record =
        PlacementRecord::CreatePooled(PlacementRecord::kStateChange, -1, stateValue, at, placement, 0);
    StampStateChange(context, *record, argument);
    context.placements->Queue(std::move(record));
    return HandlerStatus::Handled;
}

} // namespace hvn
