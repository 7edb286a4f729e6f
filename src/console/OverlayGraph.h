#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class ConsoleCanvas;

// The recent samples of an overlay and their bar graph. Sample nodes come from a pool inside the
// graph, so that sampling every frame does not touch the allocator; past the pool they come
// from the heap.
//
// Main thread only.
class OverlayGraph {
public:
    static constexpr int32_t kPoolNodes = 3072;
    // Samples are kept a tenth longer than the window shows.
    static constexpr int64_t kCutOffMillisecondsPerWindowSecond = 1100;

    struct Sample {
        int32_t value = 0;
        uint64_t time = 0;
        Sample* older = nullptr;
        Sample* newer = nullptr;
    };

    explicit OverlayGraph(bool higherIsBetter);
    ~OverlayGraph();
    OverlayGraph(const OverlayGraph&) = delete;
    OverlayGraph& operator=(const OverlayGraph&) = delete;

    // Appends a sample unless the newest has the same value, and drops those older than the
    // window's cut-off but the newest of them.
    void AddSample(uint64_t time, int32_t value);
    // Drops every sample.
    void Clear();
    // Fills (x, y, width, height) black at alpha and draws the samples of the last window
    // seconds as bars, one column per pixel; keeps the window's average, lowest and highest.
    void Draw(ConsoleCanvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint64_t now,
              int32_t windowSeconds, int32_t alpha);

    void SetScaleMaximum(int32_t maximum) { m_scaleMaximum = maximum; }
    void ResetStatistics()
    {
        m_scaleMaximum = 0;
        m_average = 0;
        m_lowest = 0;
        m_highest = 0;
    }
    [[nodiscard]] int32_t ScaleMaximum() const { return m_scaleMaximum; }
    [[nodiscard]] int32_t Average() const { return m_average; }
    [[nodiscard]] int32_t Lowest() const { return m_lowest; }
    [[nodiscard]] int32_t Highest() const { return m_highest; }
    [[nodiscard]] int32_t Window() const { return m_window; }
    [[nodiscard]] size_t SampleCount() const { return m_count; }
    [[nodiscard]] const Sample* Newest() const { return m_newest; }
    [[nodiscard]] const Sample* Oldest() const { return m_oldest; }
    [[nodiscard]] uint64_t OldestTime() const { return m_oldestTime; }
    [[nodiscard]] size_t HeapNodeCount() const { return m_heapNodes; }

private:
    Sample* TakeNode();
    void ReturnNode(Sample* node);
    // Removes every sample older than keep.
    void DropOlderThan(Sample* keep);

    Sample* m_newest = nullptr;
    Sample* m_oldest = nullptr;
    size_t m_count = 0;
    uint64_t m_oldestTime = 0;
    bool m_higherIsBetter = false;
    int32_t m_window = 0;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_scaleMaximum = 0;
    int32_t m_average = 0;
    int32_t m_lowest = 0;
    int32_t m_highest = 0;
    size_t m_heapNodes = 0;
    Sample* m_free = nullptr;
    // Bar heights per column; its capacity grows to the widest graph drawn and stays.
    std::vector<int32_t> m_columns;
    std::array<Sample, kPoolNodes> m_pool {};
};

} // namespace hvn
