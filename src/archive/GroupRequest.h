#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hvn {

// One network request for a group, from admission until its reply: kept in its archive's map and
// in its class's queue. Main thread only.
struct GroupRequest {
    uint32_t archive = 0;
    uint32_t group = 0;
    uint32_t fileCount = 0;
    uint8_t contentKind = 0;
    bool http = false;
    bool urgent = false;
    bool sent = false;
    uint8_t rowForm = 1;
    int32_t crc = -1;
    int32_t version = -1;
    uint8_t requestClass = 0;
    // The Whirlpool digest the index gives the group, when it gives one.
    std::optional<std::array<uint8_t, 64>> digest;
    // The order of admission; a class queue serves its requests in this order.
    uint64_t serial = 0;
};

// A fixed pool of request records, so that the steady stream of requests during loading does not
// go to the heap; the heap takes over only when every record is in use. Main thread only.
class GroupRequestPool {
public:
    static constexpr size_t Capacity = 768;

    GroupRequestPool();
    ~GroupRequestPool();
    GroupRequestPool(const GroupRequestPool&) = delete;
    GroupRequestPool& operator=(const GroupRequestPool&) = delete;

    // A record with every field reset.
    [[nodiscard]] GroupRequest* Take();
    void Give(GroupRequest* request);

    [[nodiscard]] size_t FreeCount() const { return m_free.size(); }
    [[nodiscard]] size_t HeapCount() const { return m_heapCount; }

private:
    std::array<GroupRequest, Capacity> m_records;
    std::vector<GroupRequest*> m_free;
    size_t m_heapCount = 0;
};

} // namespace hvn
