#pragma once

#include "console/Overlay.h"
#include "core/FixedString.h"

#include <functional>

namespace hvn {

// The C library heap in use and its high-water mark, with a graph of the use in KiB.
//
// Main thread only.
class MemoryOverlay : public Overlay {
public:
    // Fills the heap's bytes in use and its high-water mark (0 where the C library keeps none).
    using HeapReader = std::function<void(uint64_t& inUse, uint64_t& peak)>;

    // 2,596,864 KiB: the heap use drawn at full graph height and shown red.
    static constexpr int32_t kScaleKiB = 0x27a000;

    // reader: null shows the C library's allocator statistics as the process's HeapUsageSampler
    // last read them (at most its interval old).
    explicit MemoryOverlay(OverlayManager& manager, HeapReader reader = nullptr);

    bool Sample(uint64_t now) override;
    void Draw(int32_t x, int32_t y) override;
    void BuildOptions(WidgetContainer& container) override;

    [[nodiscard]] uint64_t CurrentBytes() const { return m_currentBytes; }
    [[nodiscard]] uint64_t PeakBytes() const { return m_peakBytes; }
    // The C library's figures, in 64 bits so that a heap above 2 GiB does not wrap, as the
    // process's sampler last read them.
    static void ReadProcessHeap(uint64_t& inUse, uint64_t& peak);

private:
    HeapReader m_reader;
    uint64_t m_currentBytes = 0;
    uint64_t m_peakBytes = 0;
    FixedString<128> m_line;
    FixedString<32> m_size;
};

} // namespace hvn
