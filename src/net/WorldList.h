#pragma once

#include "core/HashTable.h"
#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// One world of the world list as the endpoint update sees it: its host text and the ping shown
// for it (milliseconds, at most 1000; -1 while unknown).
struct WorldPingEntry {
    String host;
    int ping = -1;
};

struct WorldListCategory {
    int32_t id = -1;
    String name;
};

// One world of the lobby's list. The third text is the world's host, which the endpoint update
// resolves and pings; `endpoint` carries it with the ping shown for the world.
struct WorldListEntry {
    int32_t key = 0;
    int32_t categoryIndex = -1;
    int32_t categoryId = -1;
    String categoryName;
    uint32_t flags = 0;
    // Non-zero when the first text (the world's alternative name) was sent.
    int32_t textSelector = 0;
    String firstText;
    int32_t worldNumber = -1;
    // The world's activity; "-" when it has none.
    String secondText;
    String thirdText;
    // -1 while unknown and for a world that is offline.
    int32_t population = -1;
    WorldPingEntry endpoint;

    // The alternative name when the selector is set, else the category's name.
    [[nodiscard]] const String& DisplayedName() const { return textSelector != 0 ? firstText : categoryName; }
};

// The game worlds as the lobby last listed them: categories, the range of world numbers, the
// rows by key and the checksum the client quotes when it asks for the list again.
// Main thread only.
class WorldList {
public:
    WorldList() = default;
    WorldList(const WorldList&) = delete;
    WorldList& operator=(const WorldList&) = delete;

    // Decodes a full list at the buffer's position into this (empty) list. False, with the
    // buffer's error flag set, for a list cut short or a row whose category index is not below
    // the category count: such a list is not to be used.
    [[nodiscard]] bool Decode(PacketBuffer& in);

    [[nodiscard]] const Vector<WorldListCategory>& Categories() const { return m_categories; }
    [[nodiscard]] int32_t FirstWorld() const { return m_firstWorld; }
    [[nodiscard]] int32_t LastWorld() const { return m_lastWorld; }
    // The row count the list announced (a key sent twice makes it larger than Size()).
    [[nodiscard]] int32_t RowCount() const { return m_rowCount; }
    [[nodiscard]] size_t Size() const { return m_rows.Size(); }
    [[nodiscard]] uint32_t Checksum() const { return m_checksum; }
    [[nodiscard]] bool Valid() const { return m_valid; }
    [[nodiscard]] WorldListEntry* Find(int32_t key) const { return m_rows.FindValue(key); }
    // The entries of keys 0 .. last - first that exist, in ascending key order; none while the
    // list is not valid.
    [[nodiscard]] Vector<WorldListEntry*> Ordered() const;

private:
    Vector<WorldListCategory> m_categories;
    int32_t m_firstWorld = 0;
    int32_t m_lastWorld = 0;
    int32_t m_rowCount = 0;
    HashTable<int32_t, WorldListEntry> m_rows;
    uint32_t m_checksum = 0;
    bool m_valid = false;
};

namespace ListEntry {

// Whether world a goes before world b in the world selection's order: by a primary column and,
// among equals, a secondary one (-1: none), each ascending or descending. Columns: 1 world
// number, 2 displayed name, 3 activity, 4 to 7 flag bits 3, 1, 2 and 0, 8 ping, any other the
// population. Unknown world numbers, failed or capped pings and worlds without an activity
// ("-") go last in both directions. Strict weak order per column pair, for std::sort.
[[nodiscard]] bool Compare(const WorldListEntry& a, const WorldListEntry& b, int32_t column, bool descending,
                           int32_t secondColumn, bool secondDescending);

// Sorts the worlds into Compare's order. When neither column is a text (the name or the
// activity), each world's two column values are read once into a key and the keys are sorted,
// instead of reading both worlds at every comparison. Worlds equal in both columns may end in
// any order, as with std::sort over Compare.
void Sort(WorldListEntry** first, WorldListEntry** last, int32_t column, bool descending, int32_t secondColumn,
          bool secondDescending);

} // namespace ListEntry

} // namespace hvn
