/*
 * Keeps two flat arrays sorted by a 16-bit key with unique keys: id-to-slot pairs, and per-key
 * vertex lists. Lookups and insertions start from a binary search, and an insertion appends at the
 * back and shifts the new element down to its place. Positions, pointers and references handed out
 * therefore hold only until the next insertion.
 */
#include "models/BoneMap.h"

#include <utility>

namespace hvn {

size_t BoneMap::LowerBound(uint16_t key) const
{
    size_t low = 0;
    size_t high = entries.Size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (entries[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    // The first position whose key is not less than the one asked for, or Size() when all are
    // smaller, so callers test the bound before reading.
    return low;
}

const BoneMapEntry* BoneMap::Find(uint16_t key) const
{
    size_t position = LowerBound(key);
    if (position < entries.Size() && entries[position].key == key)
        return &entries[position];
    return nullptr;
}

BoneMap::InsertResult BoneMap::Insert(uint16_t key, uint16_t slot)
{
    size_t position = LowerBound(key);
    if (position < entries.Size() && entries[position].key == key)
        return { position, false };
    entries.PushBack(BoneMapEntry { key, slot });
    for (size_t i = entries.Size() - 1; i > position; --i)
        entries[i] = entries[i - 1];
    entries[position] = BoneMapEntry { key, slot };
    return { position, true };
}

uint16_t& BoneMap::FindOrInsert(uint16_t key)
{
    return entries[Insert(key, 0).position].slot;
}

uint8_t BoneMap::SlotFor(uint16_t key, uint8_t& nextSlot)
{
    // With the counter at 0, keys 7, 3, 7 answer slots 0, 1, 0: the repeat finds its pair and
    // leaves the counter alone.
    InsertResult result = Insert(key, nextSlot);
    if (result.inserted)
        ++nextSlot;
    return uint8_t(entries[result.position].slot);
}

size_t BoneVertexLists::LowerBound(uint16_t key) const
{
    size_t low = 0;
    size_t high = lists.Size();
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (lists[middle].key < key)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

size_t BoneVertexLists::Insert(size_t hint, BoneVertexList&& entry)
{
    size_t size = lists.Size();
    size_t position = hint;
    // Strict order against both neighbours also proves the key absent, so only the search below
    // needs a duplicate test. With keys 2, 5, 9, hint 1 fits key 4 but not key 5.
    bool hintFits = hint <= size && (hint == size || lists[hint].key > entry.key)
        && (hint == 0 || lists[hint - 1].key < entry.key);
    if (!hintFits) {
        position = LowerBound(entry.key);
        if (position < size && lists[position].key == entry.key) {
            entry.vertices.ClearAndFree();
            return position;
        }
    }
    lists.EmplaceBack(std::move(entry));
    for (size_t i = lists.Size() - 1; i > position; --i)
        std::swap(lists[i], lists[i - 1]);
    return position;
}

BoneVertexList& BoneVertexLists::FindOrInsert(uint16_t key)
{
    size_t position = LowerBound(key);
    if (position < lists.Size() && lists[position].key == key)
        return lists[position];
    BoneVertexList entry;
    entry.key = key;
    return lists[Insert(position, std::move(entry))];
}

} // namespace hvn
