/*
 * Decodes a marker message into a local entry and stores it in its slot only after the whole body
 * was read. The slot's built marker is released first, and the frame count then decides whether
 * the entry is read now, later or not at all.
 */
#include "handlers/MarkerIconMessage.h"

#include "core/PacketBuffer.h"
#include "handlers/HandlerContext.h"

namespace hvn {

namespace {

constexpr int32_t kMarkerTileUnits = 512;

// The point inside the tile each tile type marks, in world units.
bool TileOffsets(int32_t type, int32_t& dx, int32_t& dz)
{
    // Row type - 2 holds the x and z offsets: type 2 is the tile's centre, types 3 to 6 the
    // middles of its four edges.
    static constexpr int32_t kOffsets[5][2] = {{256, 256}, {0, 256}, {512, 256}, {256, 0}, {256, 512}};
    if (type < 2 || type > 6)
        return false;
    dx = kOffsets[type - 2][0];
    dz = kOffsets[type - 2][1];
    return true;
}

} // namespace

HandlerStatus HandleSetMarkerIcon(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t head = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // The top three bits limit the slot to 0..7, which fits the array. Head 42 is slot 1, type 10.
    const int32_t slot = head >> 5;
    const int32_t type = head & 31;
    MarkerIconSet& markers = context.markerIcons;
    if (markers.releaseBuilt)
        markers.releaseBuilt(slot);
    if (type == 0)
        return HandlerStatus::Handled;
    if (!markers.frameCount)
        return HandlerStatus::Handled;
    const int32_t frames = markers.frameCount();
    if (frames < 0)
        return HandlerStatus::NotReady;

    const int32_t frame = body.ReadU8();
    MarkerIconEntry entry;
    entry.slot = slot;
    entry.type = type;
    entry.frame = frame;
    int32_t dx = 0;
    int32_t dz = 0;
    if (type == 1 || type == 10) {
        entry.targetIndex = body.ReadU16();
        entry.secondIndex = body.ReadU16();
        body.Skip(4);
    } else if (TileOffsets(type, dx, dz)) {
        // The edge is already part of x and z, so one type is enough: tileX 10 gives 5376 for type
        // 2 and 5120 for type 3.
        entry.type = 2;
        entry.tileByte = body.ReadU8();
        const int32_t tileX = body.ReadU16();
        const int32_t tileZ = body.ReadU16();
        const int32_t height = body.ReadU8();
        entry.lastField = body.ReadU16();
        entry.x = float(tileX * kMarkerTileUnits + dx);
        entry.z = float(tileZ * kMarkerTileUnits + dz);
        entry.height = float(height * 8);
    }
    entry.value = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    // A frame outside the sprite set leaves the stored entry unchanged, yet the message counts as
    // handled.
    if (frame < frames)
        markers.entries[size_t(slot)] = entry;
    return HandlerStatus::Handled;
}

} // namespace hvn
