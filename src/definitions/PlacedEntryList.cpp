/*
 * Walks a list of placed entries with a persistent cursor, answering by reference either an entry
 * in the list or one shared end marker. Both outcomes have the same type, so a caller tells the
 * end by the marker's level of -1.
 */
#include "definitions/PlacedEntryList.h"

#include "core/WorldCoord.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/MapElementDefinition.h"

#include <cstdint>

namespace hvn {

namespace {

PlacedEntry MakeEndMarker()
{
    PlacedEntry marker;
    marker.level = -1;
    return marker;
}

const PlacedEntry g_endMarker = MakeEndMarker();

} // namespace

const PlacedEntry& PlacedEntryList::EndMarker()
{
    return g_endMarker;
}

const PlacedEntry& PlacedEntryList::NextResolved(VariableReader* variables)
{
    for (;;) {
        // Calls past the end keep advancing the cursor, so this stops the increment from
        // overflowing.
        if (cursor == INT32_MAX)
            return g_endMarker;
        ++cursor;
        if (cursor < 0 || size_t(cursor) >= entries.size())
            return g_endMarker;
        // Skips instead of stopping: such a call runs the cursor past the end, and the entries are
        // seen again only after Restart.
        if (m_registry == nullptr || !m_registry->IsReady())
            continue;
        const PlacedEntry& entry = entries[size_t(cursor)];
        const SharedRef<MapElementDefinition>& element = *m_registry->GetEntry<MapElementDefinition>(int32_t(entry.typeId));
        if (!element || element->active == 0)
            continue;
        bool shown = false;
        if (element->IsVisible(variables, shown) == ArchiveStatus::Ready && shown)
            return entry;
    }
}

int32_t PlacedEntryList::PackedPosition(const PlacedEntry& entry) const
{
    return WorldCoord::Pack(entry.level, originX + entry.x, originZ + entry.z);
}

} // namespace hvn
