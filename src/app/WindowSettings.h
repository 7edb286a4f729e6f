#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// How the window is to be opened: from the start options, then possibly changed by the
// launcher's hello answer (which writes the launcher-overridable copy first).
struct WindowSettings {
    int32_t width = 0;
    int32_t height = 0;
    bool windowFlag = false;
    bool startHidden = false;
    String title;
    int32_t minWidth = -1;
    int32_t minHeight = -1;
    int32_t maxWidth = -1;
    int32_t maxHeight = -1;
    int32_t value1 = 160;
    int32_t value2 = 100;
    // The first four fields are the placement values the launcher may send.
    std::array<int32_t, 6> placement {};
    std::vector<uint8_t> placementBlob;
    // Set when the launcher named the title.
    bool titleGiven = false;
};

} // namespace hvn
