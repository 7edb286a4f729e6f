#pragma once

#include <cstdint>

namespace hvn {

// One entry of an array of owned index buffers: a word the owner keeps beside the buffer, the
// buffer's length and the buffer. The entry owns `data` when both `length` and `data` are set.
struct OwnedBuffer {
    uint64_t word = 0;
    uint64_t length = 0;
    int32_t* data = nullptr;
};

// Release of an array of owned buffers as definition decoders allocate them (new[] for the array
// and for each buffer).
struct OwnedBufferArray {
    // Frees every entry's buffer that it owns, then the array itself, and sets `entries` to null.
    // `count` is left to the caller to reset. An array without entries is freed too, so a count of
    // 0 beside an allocated array does not leak it.
    static void Free(uint64_t count, OwnedBuffer*& entries);
};

// Ids with weights and, per id, the indices of the ids that may follow it: what a scene entity
// draws its next id from when its definition names no fixed one. The owning definition fills the
// arrays and frees the follow lists with OwnedBufferArray::Free. Main thread only (it draws from
// the shared generator, which takes no lock).
struct WeightedIdTable {
    static constexpr uint32_t kNoId = 0xFFFFFFFFu;

    uint64_t count = 0;
    const uint32_t* ids = nullptr;
    const uint32_t* weights = nullptr;
    // Null, or `count` entries parallel to `ids`.
    const OwnedBuffer* followLists = nullptr;
    // The sum of `weights` as the definition states it.
    int32_t totalWeight = 0;

    // The id to follow `current` (-1 for none): with a single follower that one without a draw;
    // with several, one of them by weight; else (no current id, not listed, no followers) one of
    // the whole table by `totalWeight`. kNoId for an empty table and when no id is chosen: the
    // draw ran past the last weight (every weight 0, or a total above their sum). Follow indices
    // outside the table are skipped.
    [[nodiscard]] uint32_t PickNext(int32_t current) const;
};

} // namespace hvn
