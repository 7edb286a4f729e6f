#include "handlers/ZoneMessages.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

void SetZoneBase(HandlerContext& context, int32_t dx, int32_t dz, int32_t level)
{
    context.zoneBase.x = context.world.sceneBaseX + dx * 8;
    context.zoneBase.z = context.world.sceneBaseZ + dz * 8;
    context.zoneBase.level = level;
}

} // namespace

HandlerStatus HandleSetZoneBase(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t dx = int8_t(uint8_t(128 - body.ReadU8()));
    const int32_t dz = int8_t(uint8_t(128 - body.ReadU8()));
    const int32_t level = uint8_t(-body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    SetZoneBase(context, dx, dz, level);
    return HandlerStatus::Handled;
}

HandlerStatus HandleZoneBatch(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher* incoming)
{
    const int32_t dx = int8_t(uint8_t(body.ReadU8() - 128));
    const int32_t dz = int8_t(uint8_t(-body.ReadU8()));
    const int32_t level = uint8_t(-body.ReadU8());
    if (body.HasError())
        return HandlerStatus::Error;
    SetZoneBase(context, dx, dz, level);

    while (int64_t(body.Position()) < int64_t(size)) {
        const int subOpcode = body.ReadU8();
        if (body.HasError())
            return HandlerStatus::Error;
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
        PacketBuffer rest = PacketBuffer::View(body.Data() + body.Position(), body.Remaining());
        const HandlerStatus status = entry->handler(rest, entry->sizeKind, incoming);
        if (status == HandlerStatus::Error || status == HandlerStatus::Unused || rest.HasError())
            return HandlerStatus::Error;
        body.Skip(size_t(rest.Position()));
    }
    return HandlerStatus::Handled;
}

} // namespace hvn
