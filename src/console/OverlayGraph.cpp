/*
 * Keeps a linked list of value changes in time order and draws it as bars. Nodes move between that
 * list and a free list threaded through the pool, with the heap as reserve. AddSample trims by
 * age, using the window that the last Draw stored. Draw walks from newest to oldest, works out a
 * bar height per column, trims what lies beyond the left edge and then paints the columns.
 */
#include "console/OverlayGraph.h"

#include "console/ColourRamp.h"
#include "console/ConsoleCanvas.h"

#include <algorithm>

namespace hvn {

OverlayGraph::OverlayGraph(bool higherIsBetter)
    : m_higherIsBetter(higherIsBetter)
{
    for (Sample& node : m_pool) {
        node.older = m_free;
        m_free = &node;
    }
}

OverlayGraph::~OverlayGraph()
{
    Clear();
}

OverlayGraph::Sample* OverlayGraph::TakeNode()
{
    if (m_free) {
        Sample* node = m_free;
        // The link must be read before the node is reset, which clears it.
        m_free = node->older;
        *node = Sample {};
        return node;
    }
    ++m_heapNodes;
    return new Sample;
}

void OverlayGraph::ReturnNode(Sample* node)
{
    // An address inside the pool marks a pool node; other nodes came from new. Callers read the
    // node's links beforehand, since neither path preserves them.
    if (node >= m_pool.data() && node < m_pool.data() + m_pool.size()) {
        node->older = m_free;
        node->newer = nullptr;
        m_free = node;
        return;
    }
    --m_heapNodes;
    delete node;
}

void OverlayGraph::Clear()
{
    while (m_newest) {
        Sample* node = m_newest;
        m_newest = node->older;
        ReturnNode(node);
    }
    m_oldest = nullptr;
    m_count = 0;
}

void OverlayGraph::DropOlderThan(Sample* keep)
{
    // Removal runs from the oldest end and stops at keep, which becomes the oldest. If keep is not
    // in the list, the list ends up empty.
    while (m_oldest && m_oldest != keep) {
        Sample* node = m_oldest;
        m_oldest = node->newer;
        if (m_oldest)
            m_oldest->older = nullptr;
        ReturnNode(node);
        --m_count;
    }
    if (!m_oldest)
        m_newest = nullptr;
}

void OverlayGraph::AddSample(uint64_t time, int32_t value)
{
    // A sample stands for its value until a newer one follows, so a repeat needs no node. This
    // return also skips the trimming below.
    if (m_newest && m_newest->value == value)
        return;
    Sample* node = TakeNode();
    node->value = value;
    node->time = time;
    node->older = m_newest;
    if (m_newest)
        m_newest->newer = node;
    m_newest = node;
    if (!m_oldest)
        m_oldest = node;
    ++m_count;
    m_scaleMaximum = std::max(m_scaleMaximum, value);

    // Signed arithmetic lets the cut-off go negative early on instead of wrapping. With a 15
    // second window and time 20000 it is 3500: of samples at 1000, 2000 and 4000, only the one at
    // 1000 is dropped.
    const int64_t cutOff = int64_t(time) - int64_t(m_window) * kCutOffMillisecondsPerWindowSecond;
    if (int64_t(m_oldest->time) < cutOff) {
        // Keep the newest sample before the cut-off, so that the oldest bar still reaches the
        // graph's left edge.
        Sample* keep = m_oldest;
        while (keep->newer && int64_t(keep->newer->time) < cutOff)
            keep = keep->newer;
        DropOlderThan(keep);
    }
    m_oldestTime = m_oldest->time;
}

void OverlayGraph::Draw(ConsoleCanvas& canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint64_t now,
                        int32_t windowSeconds, int32_t alpha)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_window = windowSeconds;
    const uint32_t black = uint32_t(alpha) & 0xffu;
    canvas.FillRectWithBlend(x, y, width, height, black, black == 0xffu);
    if (width <= 0 || windowSeconds <= 0)
        return;
    m_columns.assign(size_t(width), 0);

    const float span = float(windowSeconds) * 1000.0f;
    float previous = float(width);
    int64_t sum = 0;
    int32_t counted = 0;
    int32_t lowest = 0;
    int32_t highest = 0;
    for (Sample* sample = m_newest; sample; sample = sample->older) {
        const float age = float(int64_t(now) - int64_t(sample->time));
        // With width 100 and a 15 second window, a sample 3000 ms old lands on column 80. One of
        // age 0 gives 100 and is pulled back to column 99.
        const float e = float(width) - age * float(width) / span;
        float f = std::max(e, 0.0f);
        if (f >= float(width))
            f = float(width - 1);
        const int32_t column = int32_t(f);
        if (sample->value >= 1) {
            // The product is taken in 64 bits so that it cannot overflow. Height 50, value 60 and
            // scale 200 give a bar of 15; a positive value too small for a pixel still gets one.
            int32_t bar = m_scaleMaximum > 0 ? int32_t(int64_t(height) * sample->value / m_scaleMaximum) : 0;
            if (bar == 0)
                bar = 1;
            const int32_t p = int32_t(previous);
            // The bar runs from this sample's column to that of the next newer sample, or to the
            // right edge for the newest. The end columns can be shared with neighbouring samples,
            // so there the taller bar wins.
            if (column < p) {
                for (int32_t c = column + 1; c < p && c < width; ++c)
                    m_columns[size_t(c)] = bar;
                m_columns[size_t(column)] = std::max(m_columns[size_t(column)], bar);
                if (p < width)
                    m_columns[size_t(p)] = std::max(m_columns[size_t(p)], bar);
            } else {
                m_columns[size_t(column)] = std::max(m_columns[size_t(column)], bar);
            }
        }
        // The statistics count each stored sample once, however long its value lasted, and include
        // zeros, which draw no bar.
        sum += sample->value;
        lowest = counted == 0 ? sample->value : std::min(lowest, sample->value);
        highest = counted == 0 ? sample->value : std::max(highest, sample->value);
        ++counted;
        previous = f;
        if (e < 0.0f) {
            // This sample's bar reaches column 0; it and the one just older stay.
            if (sample->older)
                DropOlderThan(sample->older);
            break;
        }
    }
    m_average = counted > 0 ? int32_t(sum / counted) : 0;
    m_lowest = lowest;
    m_highest = highest;
    if (m_oldest)
        m_oldestTime = m_oldest->time;

    // Neighbouring columns of equal height become one rectangle: heights 5, 5, 5, 8 take two
    // fills.
    for (int32_t start = 0; start < width;) {
        const int32_t u = m_columns[size_t(start)];
        int32_t end = start + 1;
        while (end < width && m_columns[size_t(end)] == u)
            ++end;
        if (u != 0) {
            // A value above the scale gives a bar taller than the graph, so the drawn part is cut
            // to fit.
            const int32_t shown = std::min(u, height);
            const uint32_t colour = m_higherIsBetter ? ColourRamp(u, 0, height) : ColourRamp(u, height, 0);
            const uint32_t blended = WithAlpha(colour, alpha);
            canvas.FillRectWithBlend(x + start, y + height - shown, end - start, shown, blended,
                                     (blended & 0xffu) == 0xffu);
        }
        start = end;
    }
}

} // namespace hvn
