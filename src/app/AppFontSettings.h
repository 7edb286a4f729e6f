#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// The application's font settings: thirteen font slots, each a font id, -1 while unset. The
// option menu's lists take the font of the menu slot while they name none of their own.
//
// Main thread only.
class AppFontSettings {
public:
    static constexpr size_t kSlotCount = 13;
    // The third slot: the default font of the option menu's lists.
    static constexpr size_t kMenuSlot = 2;

    AppFontSettings() { m_fontIds.fill(-1); }

    // -1 for a slot out of range or unset.
    [[nodiscard]] int32_t FontId(size_t slot) const { return slot < kSlotCount ? m_fontIds[slot] : -1; }
    // A slot out of range is ignored.
    void SetFontId(size_t slot, int32_t fontId)
    {
        if (slot < kSlotCount)
            m_fontIds[slot] = fontId;
    }
    [[nodiscard]] int32_t MenuFontId() const { return m_fontIds[kMenuSlot]; }

private:
    std::array<int32_t, kSlotCount> m_fontIds {};
};

} // namespace hvn
