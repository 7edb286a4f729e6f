#pragma once

#include "textures/sprites/SpriteCache.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ConfigDefinitions;

// The marker sprite set the server's marker icons (message 54) draw a frame of, and whose frame
// count bounds the frame a marker may name: the target-marker sprites of the client's
// default-interface definition (the tenth of its ids, the group the minimap draws a marker's
// frame from). Main thread only.
//
// While the set is not loaded a marker message waits for it, and every message after it waits
// too; so the wait is bounded: a set still missing kWaitMs after the first message began waiting
// counts as empty, the waiting message is read and changes no entry, and the next marker
// message waits again. Without a set (id -1) no frame is below the count.
class AppMarkerSprites {
public:
    static constexpr size_t kDefaultIdIndex = 9;
    static constexpr uint64_t kWaitMs = 10000;
    // The frames of a loaded sprite id, or -1 while it is not loaded.
    using FrameLoader = std::function<int32_t(int32_t spriteId)>;

    // `spriteId` is the set's id, kUnknown while the definitions are not ready.
    static constexpr int32_t kUnknown = -2;
    [[nodiscard]] int32_t FrameCount(int32_t spriteId, const FrameLoader& loader, uint64_t nowMs);

    // The set's id from the registry: kUnknown while it is not ready.
    [[nodiscard]] static int32_t SpriteId(const ConfigDefinitions* definitions);
    // The frames of a sprite through the cache's handle for it, -1 while it is not loaded.
    [[nodiscard]] int32_t LoadedFrames(SpriteCache& cache, int32_t spriteId);

private:
    SpriteHandle m_handle;
    bool m_waiting = false;
    uint64_t m_waitStart = 0;
};

} // namespace hvn
