/*
 * Picks an id at random in proportion to its weight, and frees arrays of owned buffers. A pick
 * first looks for the current id's follow list, which narrows the draw to the table indices it
 * names; without one it draws over the whole table.
 */
#include "core/WeightedIdTable.h"

#include "core/Lcg30.h"

#include <limits>

namespace hvn {

void OwnedBufferArray::Free(uint64_t count, OwnedBuffer*& entries)
{
    if (entries == nullptr)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        OwnedBuffer& entry = entries[i];
        if (entry.length != 0 && entry.data != nullptr) {
            delete[] entry.data;
            entry.data = nullptr;
        }
    }
    delete[] entries;
    entries = nullptr;
}

uint32_t WeightedIdTable::PickNext(int32_t current) const
{
    if (count == 0 || ids == nullptr || weights == nullptr)
        return kNoId;
    if (current != -1 && followLists != nullptr) {
        for (uint64_t k = 0; k < count; ++k) {
            if (ids[k] != uint32_t(current))
                continue;
            const OwnedBuffer& follow = followLists[k];
            // An empty list ends the search, so a later duplicate of the id is not tried, and the
            // whole table is drawn from.
            if (follow.length == 0 || follow.data == nullptr)
                break;
            auto listed = [this](int32_t index) { return index >= 0 && uint64_t(index) < count; };
            if (follow.length == 1)
                return listed(follow.data[0]) ? ids[follow.data[0]] : kNoId;
            uint64_t sum = 0;
            for (uint64_t i = 0; i < follow.length; ++i)
                if (listed(follow.data[i]))
                    sum += weights[follow.data[i]];
            // The draw takes a positive int bound; weights past it are still walked in order.
            const int32_t bound = int32_t(sum < uint64_t(std::numeric_limits<int32_t>::max())
                                              ? sum
                                              : uint64_t(std::numeric_limits<int32_t>::max()));
            uint64_t r = uint64_t(NextRandom(bound));
            for (uint64_t i = 0; i < follow.length; ++i) {
                const int32_t index = follow.data[i];
                if (!listed(index))
                    continue;
                // With weights 2 and 3 and r = 3, the first entry leaves r = 1 and the second is
                // picked since 3 > 1; a zero weight never is.
                if (weights[index] > r)
                    return ids[index];
                r -= weights[index];
            }
            return kNoId;
        }
    }
    // The shared generator advances even when totalWeight then rules out a pick.
    const uint32_t state = Lcg30::Shared().Step();
    if (totalWeight <= 0)
        return kNoId;
    // Scales the draw to totalWeight: 10 with state >> 15 at 16384 gives 163840 >> 15 = 5.
    uint64_t h = (uint64_t(state >> 15) * uint64_t(totalWeight)) >> 15;
    for (uint64_t i = 0; i < count; ++i) {
        if (h < weights[i])
            return ids[i];
        h -= weights[i];
    }
    return kNoId;
}

} // namespace hvn
