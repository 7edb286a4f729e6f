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

    [[nodiscard]] uint64_t Generation() const { return m_generation; }
    Vector<SharedPtr<GpuQuery>>& Queries() { return m_queries; }

    // Left to the world view: a value and a flag, both 1 at creation, and one word.
    int32_t value = 1;
    uint8_t flag = 1;
    uint64_t word = 0;

private:
    uint64_t m_generation = 0;
    Vector<SharedPtr<GpuQuery>> m_queries;
};

}
