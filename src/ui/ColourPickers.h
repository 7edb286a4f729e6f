#pragma once

#include "ui/Containers.h"

#include <cstdint>
#include <vector>

namespace hvn {

// The colour swatches both pickers draw and scripts read: 64 hue bands × 8 saturation steps × 128
// value steps, each 0xFFRRGGBB. The channels are raised to an exponent in [0.685, 0.715) picked by
// one random integer when the table is built, so colours differ slightly from run to run.
//
// Instance: any thread (built once, then read only).
class PickerColourTable {
public:
    static constexpr int32_t kBands = 64;
    static constexpr int32_t kSaturationSteps = 8;
    static constexpr int32_t kValueSteps = 128;
    static constexpr int32_t kSize = kBands * kSaturationSteps * kValueSteps;

    // Builds the table from this random integer (0 .. 2^31 - 1); tests pass their own.
    explicit PickerColourTable(int32_t randomValue);

    // The process's table, built on first use from one std::rand value.
    [[nodiscard]] static const PickerColourTable& Instance();

    [[nodiscard]] uint32_t At(int32_t index) const { return m_entries[size_t(index)]; }
    [[nodiscard]] uint32_t Entry(int32_t band, int32_t saturation, int32_t value) const
    {
        return At(band * kSaturationSteps * kValueSteps + saturation * kValueSteps + value);
    }
    [[nodiscard]] double Exponent() const { return m_exponent; }

private:
    void Build();

    double m_exponent;
    std::vector<uint32_t> m_entries;
};

// Content kind 1408 on type 0: 64 horizontal bands of full saturation and value, hue 63 on top.
// Main thread only.
class HuePickerComponent : public ContainerComponent {
public:
    HuePickerComponent(InterfaceStore* store, uint16_t contentKind) : ContainerComponent(store, contentKind) {}
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
};

// Content kind 1409 on type 0: the 8 × 128 saturation and value cells of the hue band selected by
// colour & 63, saturation 7 on top and value 0 on the left. Main thread only.
class ColourGridPickerComponent : public ContainerComponent {
public:
    ColourGridPickerComponent(InterfaceStore* store, uint16_t contentKind) : ContainerComponent(store, contentKind) {}
    void Draw(const DrawPass& pass, int32_t x, int32_t y, float opacity) override;
};

} // namespace hvn
