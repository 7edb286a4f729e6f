/*
 * Draws two colour pickers from one shared table of precomputed swatches. The table is filled on
 * first use by converting each hue, saturation and value step to red, green and blue and bending
 * the channels by an exponent. Both Draw methods then look up entries and paint them as solid
 * rectangles cut to the canvas clip.
 */
#include "ui/ColourPickers.h"

#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "ui/ComponentDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

// A solid swatch: skipped when wholly outside the clip, else cut to it.
void FillClipped(Canvas2D& canvas, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t entry)
{
    // The edges are 64-bit so that adding a size to a far-off position cannot overflow.
    int64_t left = x;
    int64_t top = y;
    int64_t right = int64_t(x) + width;
    int64_t bottom = int64_t(y) + height;
    const ClipRect& clip = canvas.Clip();
    if (!clip.IsOff()) {
        left = std::max<int64_t>(left, clip.left);
        top = std::max<int64_t>(top, clip.top);
        right = std::min<int64_t>(right, clip.right);
        bottom = std::min<int64_t>(bottom, clip.bottom);
    }
    if (right <= left || bottom <= top)
        return;
    // The shift drops the entry's leading 0xFF and makes room for alpha at the low end: 0xff102030
    // becomes 0x102030ff.
    canvas.FillRect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top), entry << 8 | 0xff);
}

uint32_t Channel(float value, double exponent)
{
    // Scaling by 256 lets a value near 1 round to 256, which the clamp brings back into a byte.
    const long rounded = std::lround(256.0 * std::pow(double(value), exponent));
    return uint32_t(std::clamp(rounded, 0L, 255L));
}

} // namespace

PickerColourTable::PickerColourTable(int32_t randomValue)
    : m_exponent(0.685 + double(randomValue) * 0.03 / 2147483648.0),
      m_entries(size_t(kSize))
{
    Build();
}

const PickerColourTable& PickerColourTable::Instance()
{
    static const PickerColourTable table(std::rand());
    return table;
}

void PickerColourTable::Build()
{
    // A row packs both coordinates, band in the upper bits and saturation in the low three, so row
    // 13 is band 1, saturation 5. This must match the index order Entry computes.
    for (int32_t row = 0; row < kBands * kSaturationSteps; ++row) {
        // Hue is sampled at the band's centre, from 1/128 to 127/128, so the scaled hue stays
        // below 6 and the sector within 0 to 5.
        const float hue = float(row >> 3) / 64.0f + 1.0f / 128.0f;
        const float saturation = float(row & 7) * 0.125f + 0.0625f;
        const float scaled = hue * 6.0000005f;
        const auto sector = int32_t(scaled);
        const float fraction = scaled - float(sector);
        const float p = 1.0f - saturation;
        const float q = 1.0f - saturation * fraction;
        const float t = 1.0f - saturation * (1.0f - fraction);
        for (int32_t step = 0; step < kValueSteps; ++step) {
            const float v = float(step) / 128.0f;
            float r = 0.0f;
            float g = 0.0f;
            float b = 0.0f;
            switch (sector % 6) {
            case 0: r = v; g = t * v; b = p * v; break;
            case 1: r = q * v; g = v; b = p * v; break;
            case 2: r = p * v; g = v; b = t * v; break;
            case 3: r = p * v; g = q * v; b = v; break;
            case 4: r = t * v; g = p * v; b = v; break;
            default: r = v; g = p * v; b = q * v; break;
            }
            m_entries[size_t(row * kValueSteps + step)] = 0xff000000u | Channel(r, m_exponent) << 16 |
                                                          Channel(g, m_exponent) << 8 | Channel(b, m_exponent);
        }
    }
}

void HuePickerComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    const PickerColourTable& table = PickerColourTable::Instance();
    const int32_t h = computedHeight;
    for (int32_t band = PickerColourTable::kBands - 1; band >= 0; --band) {
        // Rounding makes the band spacing uneven, and the extra pixel of height closes the gaps.
        // At height 100 the bands start at 0, 1, 3 and so on, each 2 pixels tall; where two
        // overlap, the lower one is painted later and wins.
        const int32_t top = y + ((63 - band) * h >> 6);
        FillClipped(pass.canvas, x, top, computedWidth, (h >> 6) + 1, table.Entry(band, 7, 127));
    }
}

void ColourGridPickerComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    const PickerColourTable& table = PickerColourTable::Instance();
    const auto band = int32_t(colour & 63);
    const int32_t w = computedWidth;
    const int32_t h = computedHeight;
    for (int32_t saturation = 7; saturation >= 0; --saturation) {
        const int32_t top = y + (h * (7 - saturation) >> 3);
        // Values run from right to left, so a cell's extra pixel covers its right neighbour, which
        // was drawn before it.
        for (int32_t value = 127; value >= 0; --value) {
            const int32_t left = x + (value * w >> 7);
            FillClipped(pass.canvas, left, top, (w >> 7) + 1, (h >> 3) + 1, table.Entry(band, saturation, value));
        }
    }
}

} // namespace hvn
