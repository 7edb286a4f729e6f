/*
 * Keeps entries sorted and unique by key through binary search, with a hint that lets inserts in a
 * known place skip the search.
 */
#include "core/SortedKeyFlagVector.h"

#include <cstring>

namespace hvn {

size_t SortedKeyFlagVector::LowerBound(uint32_t key) const
{
    size_t low = 0;
    size_t high = Size();
    while (low < high) {
        size_t mid = (low + high) / 2;
        if ((*this)[mid].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

size_t SortedKeyFlagVector::Find(uint32_t key) const
{
    size_t position = LowerBound(key);
    return position < Size() && (*this)[position].key == key ? position : Size();
}

size_t SortedKeyFlagVector::InsertHint(size_t hint, KeyFlag entry)
{
    size_t size = Size();
    size_t position;
    // Both neighbours are compared strictly, so a key equal to either one falls through to the
    // search, which finds the duplicate. With keys 2 and 6, hint 1 fits key 4.
    if (hint < size && entry.key < (*this)[hint].key && (hint == 0 || (*this)[hint - 1].key < entry.key)) {
        position = hint;
    } else if (hint >= size && (size == 0 || (*this)[size - 1].key < entry.key)) {
        position = size;
    } else {
        position = LowerBound(entry.key);
        if (position < size && (*this)[position].key == entry.key)
            return position;
    }
    // Appending first makes room for one more entry; Data() is read afterwards because growth can
    // move the storage.
    PushBack(entry);
    KeyFlag* data = Data();
    std::memmove(data + position + 1, data + position, (size - position) * sizeof(KeyFlag));
    data[position] = entry;
    return position;
}

} // namespace hvn
