#pragma once

#include "core/Vector.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// One pair of a BoneMap: an id from the file (bone, label or billboard label) and the slot the
// geometry gave it.
struct BoneMapEntry {
    uint16_t key;
    uint16_t slot;
};

// The ids of one geometry mapped to its slots: pairs kept sorted by key with unique keys. Slots
// select the entries of a part's pose buffer; the animation side reads the map to put each source
// bone's result into its slot. Not synchronised: used by the thread that owns the geometry.
struct BoneMap {
    struct InsertResult {
        size_t position;
        bool inserted;
    };

    Vector<BoneMapEntry> entries;

    // The pair with the key, or null.
    [[nodiscard]] const BoneMapEntry* Find(uint16_t key) const;
    // Puts (key, slot) at its sorted place unless the key is present; answers the position of the
    // key's pair and whether it was inserted (an existing pair keeps its slot).
    InsertResult Insert(uint16_t key, uint16_t slot);
    // The slot of the key's pair, inserting (key, 0) at its sorted place when absent.
    uint16_t& FindOrInsert(uint16_t key);
    // The slot of the key, giving an absent key the counter's value and advancing the counter
    // (8 bits, so the 256th new key gets slot 0 again).
    uint8_t SlotFor(uint16_t key, uint8_t& nextSlot);

    [[nodiscard]] size_t Size() const { return entries.Size(); }
    void Clear() { entries.Clear(); }

private:
    [[nodiscard]] size_t LowerBound(uint16_t key) const;
};

// The bone palette of a geometry under the name the material side gives it.
using BoneRemap = BoneMap;
// A geometry's label ids and their slots, under the name the merge gives them.
using LabelTable = BoneMap;

// The vertices that one bone slot moves.
struct BoneVertexList {
    uint16_t key = 0;
    Vector<uint16_t> vertices;
};

// The bone vertex lists of a geometry, in ascending key order with unique keys.
struct BoneVertexLists {
    Vector<BoneVertexList> lists;

    // Puts the entry (taking over its vertex list) at its place in key order and answers that
    // place. The hint is used when it is the right place; otherwise the place is searched. When the
    // key is present the offered list is dropped and the existing entry's place is answered.
    size_t Insert(size_t hint, BoneVertexList&& entry);
    // The list with the key, inserting an empty one at its place when absent.
    BoneVertexList& FindOrInsert(uint16_t key);

    [[nodiscard]] size_t Size() const { return lists.Size(); }
    BoneVertexList& operator[](size_t i) { return lists[i]; }
    const BoneVertexList& operator[](size_t i) const { return lists[i]; }
    // Drops every list with its storage.
    void Clear() { lists.Clear(); }

private:
    [[nodiscard]] size_t LowerBound(uint16_t key) const;
};

// The vertices of each label slot, under the name the merge gives them.
using LabelVertexLists = BoneVertexLists;

} // namespace hvn
