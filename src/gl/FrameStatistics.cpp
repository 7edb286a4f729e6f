/*
 * Folds each finished frame's draw counts into a running window and publishes them as a snapshot.
 */
#include "gl/FrameStatistics.h"

namespace hvn {

void FrameStatistics::CloseFrame()
{
    framesInWindow += 1;
    totalDrawCalls += drawCalls;
    totalTriangles += triangles;
    if (framesInWindow >= windowLength) {
        averageDrawCalls = totalDrawCalls / windowLength;
        averageTriangles = totalTriangles / windowLength;
        totalDrawCalls = 0;
        totalTriangles = 0;
        framesInWindow = 0;
    }
    // Filled after the window check: frame 60 of 60 shows fresh averages beside zero totals.
    snapshot = {drawCalls, averageDrawCalls, totalDrawCalls, triangles, averageTriangles, totalTriangles, lines};
    drawCalls = 0;
    triangles = 0;
    lines = 0;
}

}
