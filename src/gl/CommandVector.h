#pragma once

#include "gl/CommandPayload.h"

#include <cstddef>

namespace hvn {

// A growable array of recorded commands that keeps its capacity across frames, so a steady frame
// records without allocating. A full vector doubles (from one record); growth copies every
// record through its capture's copy and then destroys the old ones. One writer at a time, no lock.
class CommandVector {
public:
    CommandVector() = default;
    CommandVector(const CommandVector&) = delete;
    CommandVector& operator=(const CommandVector&) = delete;
    ~CommandVector();

    // Appends a record of the payload stamped with the generation.
    void Push(uint64_t generation, const CommandPayload& payload);
    // Destroys every record and keeps the capacity.
    void Clear();

    [[nodiscard]] size_t Size() const { return m_size; }
    [[nodiscard]] size_t Capacity() const { return m_capacity; }
    [[nodiscard]] bool IsEmpty() const { return m_size == 0; }
    RenderCommand& operator[](size_t index) { return m_records[index]; }
    RenderCommand* begin() { return m_records; }
    RenderCommand* end() { return m_records + m_size; }

private:
    void GrowAndPush(uint64_t generation, const CommandPayload& payload);

    RenderCommand* m_records = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

}
