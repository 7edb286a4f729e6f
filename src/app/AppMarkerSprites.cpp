/*
 * Tells how many frames the marker sprite set has, or -1 while a marker message should keep
 * waiting for it. The set's id comes from the definitions and its frame count from the sprite
 * cache; a loader passed by the caller joins the two. The start of the current wait is kept
 * between calls, so the answer depends on repeated polling with a clock that does not run
 * backwards.
 */
#include "app/AppMarkerSprites.h"

#include "definitions/ConfigDefinitions.h"

#include <cstdio>

namespace hvn {

int32_t AppMarkerSprites::FrameCount(int32_t spriteId, const FrameLoader& loader, uint64_t nowMs)
{
    if (spriteId == -1)
        return 0;
    const int32_t frames = spriteId == kUnknown || !loader ? -1 : loader(spriteId);
    // Zero frames is an answer too and ends the wait; only a negative count keeps it going.
    if (frames >= 0) {
        m_waiting = false;
        return frames;
    }
    if (!m_waiting) {
        m_waiting = true;
        m_waitStart = nowMs;
    }
    // A wait begun at 5000 ms answers -1 through 14999 ms and gives up at 15000.
    if (nowMs - m_waitStart < kWaitMs)
        return -1;
    std::fprintf(stderr, "kiln: the marker sprite set %d did not load; a marker message is dropped\n", spriteId);
    m_waiting = false;
    return 0;
}

int32_t AppMarkerSprites::SpriteId(const ConfigDefinitions* definitions)
{
    const DefaultInterfaceDefinition* defaults =
        definitions != nullptr ? definitions->GetDefaultInterfaceDefinition() : nullptr;
    return defaults != nullptr ? defaults->ids[kDefaultIdIndex] : kUnknown;
}

int32_t AppMarkerSprites::LoadedFrames(SpriteCache& cache, int32_t spriteId)
{
    // The handle is rebuilt only when the id changes, so repeated polls for one set give the cache
    // the same handle.
    if (m_handle.id != spriteId)
        m_handle = SpriteHandle {spriteId, {}};
    const SharedPtr<SharedSprite> sprite = cache.GetShared(m_handle);
    return sprite ? int32_t(sprite->frames.size()) : -1;
}

} // namespace hvn
