/*
 * Loads world map areas from an archive and translates positions between the world and an area's
 * map. Load asks for the files of groups 0 and 1 through FetchGroup and builds nothing until none
 * is pending; it then pairs them by position and has Decode fill one area per pair. Decode leaves
 * the mappings that MapToWorld and WorldToMap search in stored order, and bounds grown with
 * WorldMapBox::Add. DecodeWorldMapAreaElements stands apart and works only on the bytes it is
 * given.
 */
#include "vars/WorldMapAreaList.h"

#include "archive/ArchiveHandle.h"
#include "core/PacketBuffer.h"
#include "definitions/RecordSource.h"

namespace hvn {

namespace {

// The world map's files are asked for in the ordinary background class.
constexpr uint8_t kRequestClass = 0;

} // namespace

// Moving the left or top edge changes the size by the same amount, so the opposite edge stays put
// for the later tests. From x 12800 and width -12800, a rectangle at 3200 with width 63 first
// gives x 3200 and width -3200, far edge still 0; the third test then sets the width to 63.
void WorldMapBox::Add(const WorldMapBox& r)
{
    if (r.x < x) {
        width += x - r.x;
        x = r.x;
    }
    if (r.y < y) {
        height += y - r.y;
        y = r.y;
    }
    if (x + width < r.x + r.width)
        width = r.x + r.width - x;
    if (y + height < r.y + r.height)
        height = r.y + r.height - y;
}

namespace {

// Whether (x, z) lies in the box, edges included; in 64 bits, as the box's far edges come from
// the area file and the position from a script.
bool Holds(const WorldMapBox& box, int32_t x, int32_t z)
{
    // A width of 63 from x 3200 holds 3200 to 3263; a negative width holds nothing.
    return box.x <= x && int64_t(x) <= int64_t(box.x) + box.width && box.y <= z
           && int64_t(z) <= int64_t(box.y) + box.height;
}

} // namespace

bool WorldMapArea::MapToWorld(const WorldMapPosition& map, WorldMapPosition& world) const
{
    for (const ChunkMapping& mapping : mappings) {
        if (!Holds(mapping.second, map.x, map.z))
            continue;
        // The offset inside the rectangle carries over one for one: map x 100 in a rectangle from
        // 64, with the world side from 3200, gives 3236.
        world = { mapping.level, int32_t(int64_t(map.x) + mapping.first.x - mapping.second.x),
                  int32_t(int64_t(map.z) + mapping.first.y - mapping.second.y) };
        return true;
    }
    return false;
}

bool WorldMapArea::WorldToMap(const WorldMapPosition& world, WorldMapPosition& map) const
{
    for (const ChunkMapping& mapping : mappings) {
        // A mapping of level 0 also serves a position on level 2. The map position drops the
        // level, so the way back through MapToWorld can answer level 0.
        if (world.level < mapping.level || !Holds(mapping.first, world.x, world.z))
            continue;
        map = { 0, int32_t(int64_t(world.x) + mapping.second.x - mapping.first.x),
                int32_t(int64_t(world.z) + mapping.second.y - mapping.first.y) };
        return true;
    }
    return false;
}

// Needs a fresh area: the bounds only grow, and the colour keeps its earlier value when the file
// gives none, so a second call would mix two areas. On false the fields may be half filled, and
// Load drops the area.
bool WorldMapArea::Decode(std::span<const uint8_t> group0File, std::span<const uint8_t> group1File)
{
    PacketBuffer in = PacketBuffer::View(group0File.data(), group0File.size());
    (void)in.ReadString(name);
    (void)in.ReadString(secondName);
    // For instance 52432000, which is 3200 * 16384 + 3200, unpacks to level 0, x 3200, z 3200.
    uint32_t origin = in.ReadU32();
    originLevel = int32_t((origin >> 28) & 3);
    originX = int32_t((origin >> 14) & 0x3fff);
    originZ = int32_t(origin & 0x3fff);
    int32_t colourField = in.ReadInt32BE();
    // -1 keeps the default colour; otherwise the value moves up a byte, so 0x112233 becomes
    // 0x112233ff.
    if (colourField != -1)
        colour = (uint32_t(colourField) << 8) | 0xff;
    shown = in.ReadU8() == 1;
    byteValue = in.ReadU8();
    (void)in.ReadU8();
    uint8_t mappingCount = in.ReadU8();
    mappings.resize(mappingCount);
    for (ChunkMapping& m : mappings) {
        m.level = in.ReadU8();
        // Declarators in one declaration are evaluated left to right, so the fields are read in
        // file order; as arguments of a single call they would have no fixed order.
        int32_t x1 = in.ReadU16(), y1 = in.ReadU16(), x2 = in.ReadU16(), y2 = in.ReadU16();
        int32_t x3 = in.ReadU16(), y3 = in.ReadU16(), x4 = in.ReadU16(), y4 = in.ReadU16();
        m.first = { x1, y1, x2 - x1, y2 - y1 };
        m.second = { x3, y3, x4 - x3, y4 - y3 };
    }
    if (in.HasError())
        return false;

    PacketBuffer entries = PacketBuffer::View(group1File.data(), group1File.size());
    uint16_t pointCount = entries.ReadU16();
    // A count the file cannot hold is a damaged file, not a reason to allocate for it.
    constexpr size_t kPointBytes = 10;
    if (size_t(pointCount) * kPointBytes > entries.Remaining())
        return false;
    points.resize(pointCount);
    for (PointEntry& p : points) {
        p.a = entries.ReadU8();
        p.b = entries.ReadU8();
        p.p = entries.ReadU16();
        p.q = entries.ReadU16();
        p.c = entries.ReadU8();
        p.x = entries.ReadU16();
        p.z = entries.ReadU16();
    }
    uint16_t rangeCount = entries.ReadU16();
    constexpr size_t kRangeBytes = 16;
    if (size_t(rangeCount) * kRangeBytes > entries.Remaining())
        return false;
    ranges.resize(rangeCount);
    for (RangeEntry& r : ranges) {
        r.a = entries.ReadU8();
        r.b = entries.ReadU8();
        r.p = entries.ReadU16();
        r.q = entries.ReadU16();
        r.c = entries.ReadU8();
        r.d = entries.ReadU8();
        r.e = entries.ReadU8();
        r.f = entries.ReadU16();
        r.g = entries.ReadU16();
        r.h = entries.ReadU8();
        r.k = entries.ReadU8();
    }
    closing1 = entries.ReadU8();
    closing2 = entries.ReadU8();
    if (entries.HasError())
        return false;

    // Bounds are built only after both files were read without error. With no mappings the boxes
    // keep their inside-out start and both centres come out as 6400.
    for (const ChunkMapping& m : mappings) {
        firstMappingBounds.Add(m.first);
        secondMappingBounds.Add(m.second);
    }
    centreX = (2 * firstMappingBounds.x + firstMappingBounds.width) / 2;
    centreY = (2 * firstMappingBounds.y + firstMappingBounds.height) / 2;
    for (const PointEntry& p : points)
        entryBounds.Add({ 8 * p.x, 8 * p.z, 7, 7 });
    // A range entry's box as the stored values give it: both corners from the same pair of
    // fields, on both axes.
    for (const RangeEntry& r : ranges) {
        int32_t start = r.h + 8 * r.f;
        int32_t size = (r.k + 8 * r.g) - start;
        entryBounds.Add({ start, start, size, size });
    }
    const WorldMapBox& e = entryBounds;
    // The far edge is inclusive, so scaling by 8 adds 7 to take in the last unit's full span: x 80
    // with width 7 becomes x 640 with width 63, ending at 703.
    scaledEntryBounds = { 8 * e.x, 8 * e.y, 8 * (e.x + e.width) + 7 - 8 * e.x, 8 * (e.y + e.height) + 7 - 8 * e.y };
    return true;
}

bool DecodeWorldMapAreaElements(std::span<const uint8_t> file, std::vector<WorldMapAreaElement>& out)
{
    out.clear();
    PacketBuffer in = PacketBuffer::View(file.data(), file.size());
    const uint16_t count = in.ReadU16();
    constexpr size_t kElementBytes = 7;
    // The elements must fill the rest exactly, so a count of 2 needs 14 bytes; a count of 0 with
    // nothing after it is valid and gives an empty list.
    if (in.HasError() || size_t(count) * kElementBytes != in.Remaining())
        return false;
    out.resize(count);
    for (WorldMapAreaElement& element : out) {
        const uint32_t position = in.ReadU32();
        element.world = {int32_t((position >> 28) & 3), int32_t((position >> 14) & 0x3fff), int32_t(position & 0x3fff)};
        element.elementId = in.ReadU16();
        element.restricted = (in.ReadU8() & 1) != 0;
    }
    if (in.HasError()) {
        out.clear();
        return false;
    }
    return true;
}

// Goes on after a pending answer so that the remaining files are requested in the same call. Ids
// that do not exist take no place: ids 0, 1 and 3 fill positions 0, 1 and 2.
bool WorldMapAreaList::FetchGroup(uint32_t group, std::vector<std::vector<uint8_t>>& files, ArchiveStatus& status)
{
    files.clear();
    bool pending = false;
    uint32_t limit = m_source.FileIdLimit(m_archive, group);
    for (uint32_t id = 0; id < limit; ++id) {
        if (!m_source.FileExists(m_archive, group, id))
            continue;
        DataBlockRef block;
        ArchiveStatus answer = m_source.FetchFile(block, m_archive, group, id, kRequestClass, false);
        if (answer == ArchiveStatus::Pending)
            pending = true;
        // A file the store cannot have leaves its area's slot empty rather than holding the list.
        if (answer == ArchiveStatus::Ready && block)
            files.emplace_back(block->Data(), block->Data() + block->Size());
        else
            files.emplace_back();
    }
    if (pending)
        status = ArchiveStatus::Pending;
    return !pending;
}

ArchiveStatus WorldMapAreaList::Load()
{
    ArchiveStatus index = m_source.RequireIndex(m_archive);
    if (index != ArchiveStatus::Ready)
        return index;
    ArchiveStatus status = ArchiveStatus::Ready;
    std::vector<std::vector<uint8_t>> first;
    std::vector<std::vector<uint8_t>> second;
    // Both groups are fetched before either result is tested; joining the calls with && would
    // leave group 1 unrequested while group 0 is pending.
    bool firstReady = FetchGroup(0, first, status);
    bool secondReady = FetchGroup(1, second, status);
    if (!firstReady || !secondReady)
        return ArchiveStatus::Pending;

    // The old slots are left alone until here, so a reload that is still pending keeps the earlier
    // areas in place.
    m_slots.clear();
    m_slots.resize(first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        if (i >= second.size() || first[i].empty() || second[i].empty())
            continue;
        SharedPtr<WorldMapArea> area = MakeHeapShared<WorldMapArea>();
        area->index = int32_t(i);
        if (area->Decode(first[i], second[i]))
            m_slots[i] = std::move(area);
    }
    return ArchiveStatus::Ready;
}

const SharedPtr<WorldMapArea>& WorldMapAreaList::Slot(size_t index) const
{
    // Gives the returned reference something to refer to past the end. A reference to a real slot
    // does not outlive the next rebuild in Load, so copy the pointer to keep the area.
    static const SharedPtr<WorldMapArea> kEmpty;
    return index < m_slots.size() ? m_slots[index] : kEmpty;
}

} // namespace hvn
