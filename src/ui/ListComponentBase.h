#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class DecodedImage;

// The entry lists of a list component (interface component type 16): selectable entries, each a
// text with a value, an optional graphic per entry, an index of the entries by value, the current
// selection and the selection changes not yet delivered.
//
// FIXME: derives from the interface component base once the component classes land; until then
// it holds only what clearing and filling the list need.
//
// Main thread only (the interface thread).
class ListComponentBase {
public:
    struct Entry {
        String text;
        int32_t value = 0;
        uint8_t flags = 0;
    };
    struct EntryGraphic {
        int32_t graphicId = -1;
        // -1 when the entry has no image.
        int64_t imageKey = -1;
        SharedRef<DecodedImage> image;
    };
    struct ValueIndexEntry {
        int32_t value = 0;
        uint16_t entryIndex = 0;
    };
    struct PendingChange {
        int32_t value = 0;
        int32_t kind = 0;
    };

    ListComponentBase() = default;
    ListComponentBase(const ListComponentBase&) = delete;
    ListComponentBase& operator=(const ListComponentBase&) = delete;
    virtual ~ListComponentBase() = default;

    // Empties the five lists and keeps their storage, so that the list can be filled again without
    // allocating: entry texts are freed, images released (one disposed here when the list held its
    // last reference), and the other lists simply emptied.
    virtual void ClearEntries();

    Vector<Entry> entries;
    // Element i belongs to entry i.
    Vector<EntryGraphic> entryGraphics;
    // Sorted by value.
    Vector<ValueIndexEntry> valueIndex;
    // Entry indexes; room for one selection inside the component.
    SmallVector<uint16_t, 1> selection;
    // Room for two changes inside the component.
    SmallVector<PendingChange, 2> pendingChanges;
};

} // namespace hvn
