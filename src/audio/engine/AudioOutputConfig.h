#pragma once

#include <cstdint>

namespace hvn {

// How an output is started.
struct AudioOutputConfig {
    // The channel ranking's limit: ranks from this one on play silently.
    int32_t mixedChannelLimit = 56;
    // The rate of the device, the master buffer, the channels' stream buffers and the groups.
    int32_t sampleRate = 44100;
    // Frames of the master buffer: how far the mix may run ahead of the device (about 93 ms).
    int32_t masterFrames = 4096;
    // Frames of each device ring buffer and of each device request (about 23 ms).
    int32_t deviceFrames = 1024;
};

} // namespace hvn
