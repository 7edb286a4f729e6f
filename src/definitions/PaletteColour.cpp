#include "definitions/PaletteColour.h"

#include <atomic>
#include <cmath>

namespace hvn {

namespace {

std::atomic<HslTableSource> g_tableSource { nullptr };

// Conversion to the integer at or below, as the palette code expects.
int32_t Floor(float v)
{
    return int32_t(std::floor(v));
}

} // namespace

void SetHslTableSource(HslTableSource source)
{
    g_tableSource.store(source, std::memory_order_release);
}

uint32_t PaletteIndexForRgb(uint32_t rgb)
{
    // Every step is single precision, divided by 256 and not 255, so that the codes match the
    // colours models in the same HSL code are drawn with.
    const float r = float((rgb >> 16) & 0xFF) / 256.0f;
    const float g = float((rgb >> 8) & 0xFF) / 256.0f;
    const float b = float(rgb & 0xFF) / 256.0f;
    float max = r > g ? r : g;
    if (b > max)
        max = b;
    float min = r < g ? r : g;
    if (b < min)
        min = b;
    const float lightness = (max + min) * 0.5f;
    int32_t hue = 0;
    int32_t saturation = 0;
    if (max != min) {
        const float d = max - min;
        const float s = lightness < 0.5f ? d / (max + min) : d / (2.0f - max - min);
        saturation = Floor(s * 256.0f);
        float h;
        if (r == max)
            h = (g - b) / d;
        else if (g == max)
            h = (b - r) / d + 2.0f;
        else
            h = (r - g) / d + 4.0f;
        const int32_t scaled = Floor(h * 42.666668f);
        // Arithmetic shift: a negative hue stays negative until the final wrap.
        hue = (scaled >> 2) * 1024;
    }
    const int32_t l = Floor(lightness * 256.0f);
    saturation = saturation < 0 ? 0 : (saturation > 255 ? 255 : saturation);
    if (l >= 0) {
        if (l > 255) {
            hue += 127;
            saturation >>= 4;
        } else {
            hue += l >> 1;
            if (l > 243)
                saturation >>= 4;
            else if (l > 217)
                saturation >>= 3;
            else if (l > 192)
                saturation >>= 2;
            else if (l > 179)
                saturation >>= 1;
        }
    }
    const int32_t code = ((saturation >> 5) << 7) + hue;
    const int32_t index = (code & ~0x7F) | ((code & 0x7F) * 74 / 127);
    return uint32_t(index) & 0xFFFF;
}

uint32_t QuantiseRgbToPalette(uint32_t rgb)
{
    HslTableSource source = g_tableSource.load(std::memory_order_acquire);
    const uint32_t* table = source != nullptr ? source() : nullptr;
    if (table == nullptr)
        return 0xFF;
    return (table[PaletteIndexForRgb(rgb)] << 8) | 0xFF;
}

} // namespace hvn
