#pragma once

#include <array>
#include <cstdint>

namespace hvn {

// Draw counts of a context, averaged over windows of 60 frames. Owner thread only.
struct FrameStatistics {
    uint32_t framesInWindow = 0;
    uint32_t windowLength = 60;
    uint32_t drawCalls = 0;
    uint32_t averageDrawCalls = 0;
    uint32_t totalDrawCalls = 0;
    uint32_t triangles = 0;
    uint32_t averageTriangles = 0;
    uint32_t totalTriangles = 0;
    uint32_t lines = 0;
    // Draw calls, average, total, triangles, average, total, lines as of the last frame start.
    std::array<uint32_t, 7> snapshot {};

    // Closes the current frame's counts into the window and the snapshot.
    void CloseFrame();
};

}
