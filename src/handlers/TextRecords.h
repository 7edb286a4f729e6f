#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>
#include <deque>

namespace hvn {

// The options the server gives for right-clicking another player: eight slots, and the slot
// whose text is the menu's reference option (the one the menu puts first), -1 when none is.
// Main thread only.
struct PlayerOptions {
    static constexpr int32_t kSlots = 8;
    struct Entry {
        String text;
        int32_t value = -1;
        bool flag = false;
    };
    std::array<Entry, kSlots> entries;
    int32_t specialIndex = -1;
    String referenceText = String("Attack");

    // Slot 1..8 takes the text, value and flag; other slots change nothing.
    void Set(int32_t slot, const String& text, int32_t value, bool flag);
};

// A text shown over a tile of the current zone, in arrival order. The list holds at most
// kCapacity texts; one that arrives while it is full is dropped. Main thread only.
struct TileText {
    String text;
    int32_t level = 0;
    float x = 0;
    float y = 0;
    float z = 0;
    int32_t duration = 0;
    uint32_t colour = 0;
};

class TileTextList {
public:
    static constexpr size_t kCapacity = 3600;

    // False, with the text dropped, when the list is full.
    bool Append(TileText text);
    [[nodiscard]] const std::deque<TileText>& Texts() const { return m_texts; }
    // The renderer takes texts away once their time is over.
    void RemoveFront() { m_texts.pop_front(); }
    void Clear() { m_texts.clear(); }

private:
    std::deque<TileText> m_texts;
};

} // namespace hvn
