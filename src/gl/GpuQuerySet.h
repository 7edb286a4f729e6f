#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "gl/Forward.h"

#include <cstdint>

namespace hvn {

// The world view's group of queries. Disposing the set deletes the names of every query it
// lists, also of queries other holders still keep (their own disposal then finds no names), and
// drops its references. Made and dropped on the main thread or a worker.
class GpuQuerySet final {
public:
    [[nodiscard]] static SharedPtr<GpuQuerySet> CreateShared();
    GpuQuerySet();
    ~GpuQuerySet();
    GpuQuerySet(const GpuQuerySet&) = delete;
    GpuQuerySet& operator=(const GpuQuerySet&) = delete;

    // The kinds of query a set measures with; a type above kTimestamp makes no queries.
    static constexpr uint32_t kAnySamplesPassed = 0;
    static constexpr uint32_t kSamplesPassed = 1;
    static constexpr uint32_t kTimeElapsed = 2;
    static constexpr uint32_t kTimestamp = 3;
    // The GL query target of a type; 0 for a type above kTimestamp.
    [[nodiscard]] static uint32_t TargetOf(uint32_t type);

    [[nodiscard]] uint64_t Generation() const { return m_generation; }
    Vector<SharedPtr<GpuQuery>>& Queries() { return m_queries; }
    [[nodiscard]] const Vector<SharedPtr<GpuQuery>>& Queries() const { return m_queries; }
    // Deletes the names of every query and drops the references; the set is empty.
    void Clear();
    // Takes the current context generation, once the set was filled for it.
    void StampGeneration();

    uint32_t type = kSamplesPassed;

    // Left to the world view: a value and a flag, both 1 at creation, and one word.
    int32_t value = 1;
    uint8_t flag = 1;
    uint64_t word = 0;

private:
    uint64_t m_generation = 0;
    Vector<SharedPtr<GpuQuery>> m_queries;
};

}
