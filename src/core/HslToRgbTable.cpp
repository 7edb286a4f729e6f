#include "core/HslToRgbTable.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace hvn {

namespace {

std::atomic<uint32_t*> g_table { nullptr };

// One channel of the HSL-to-RGB curve at hue position t. The two orders of multiplication are
// kept as they are: the last bit of a channel depends on them.
float Channel(float t, float p, float q, bool green)
{
    constexpr float k = 0.6666667f;
    if (6.0f * t < 1.0f)
        return green ? (6.0f * t) * (q - p) + p : ((q - p) * 6.0f) * t + p;
    if (2.0f * t < 1.0f)
        return q;
    if (3.0f * t < 2.0f)
        return green ? ((k - t) * 6.0f) * (q - p) + p : ((q - p) * 6.0f) * (k - t) + p;
    return p;
}

uint32_t Quantise(float v, float power)
{
    return uint32_t(std::floor(256.0f * powf(v, power)));
}

uint32_t* NewTable(float power)
{
    uint32_t* table = new (std::nothrow) uint32_t[kHslColourCount];
    if (table != nullptr)
        FillHslToRgbTable(table, power);
    return table;
}

} // namespace

void FillHslToRgbTable(uint32_t* table, float power)
{
    for (uint32_t i = 0; i < kHslColourCount; ++i) {
        const float l = float(i & 0x7F) * 0.0078125f;
        const float s8 = float((i >> 7) & 7) * 0.125f;
        const float h = float(i >> 10) * 0.015625f;
        // The saturation is S/8 + 1/16, never 0, so there is no grey case.
        float q;
        if (l < 0.5f) {
            q = (s8 + 1.0625f) * l;
        } else {
            const float t = s8 + 0.0625f;
            q = (t + l) - t * l;
        }
        const float p = (l + l) - q;
        // h + 1/128 shifted by +1/3, 0 and -1/3 and wrapped into [0, 1).
        const float tR = h > 0.6588541f ? h - 0.6588541f : h + 0.34114584f;
        const float tG = h + 0.0078125f;
        const float tB = h < 0.32552084f ? h + 0.6744791f : h - 0.32552084f;
        const uint32_t r = Quantise(Channel(tR, p, q, false), power);
        const uint32_t g = Quantise(Channel(tG, p, q, true), power);
        const uint32_t b = Quantise(Channel(tB, p, q, false), power);
        table[i] = ((r << 16) + (g << 8) + b) & 0xFFFFFF;
    }
}

const uint32_t* BuildHslToRgbTable()
{
    // The multiplier is the single-precision value nearest to 0.03 / 2^31.
    const float power = float(std::rand()) * 1.3969838e-11f + 0.685f;
    uint32_t* table = NewTable(power);
    if (table == nullptr)
        return HslToRgbTable();
    uint32_t* expected = nullptr;
    if (!g_table.compare_exchange_strong(expected, table, std::memory_order_acq_rel, std::memory_order_acquire)) {
        delete[] table;
        return expected;
    }
    return table;
}

const uint32_t* BuildHslToRgbTable(float power)
{
    uint32_t* table = NewTable(power);
    if (table == nullptr)
        return HslToRgbTable();
    delete[] g_table.exchange(table, std::memory_order_acq_rel);
    return table;
}

const uint32_t* HslToRgbTable()
{
    return g_table.load(std::memory_order_acquire);
}

void FreeHslToRgbTable()
{
    delete[] g_table.exchange(nullptr, std::memory_order_acq_rel);
}

} // namespace hvn
