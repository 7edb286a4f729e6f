/*
 * Keeps the two maps and the time window of an environment fade. SetTarget or Restart opens a
 * window, Progress measures the time inside it, and SettleIfFinished closes it by moving the
 * incoming map into fromMap. samplerA and samplerB are plain pointers to what the two shared
 * pointers hold, so each change of a map ends by refreshing them.
 */
#include "renderer/CubeMapCrossFade.h"

namespace hvn {

float CubeMapCrossFade::Progress(uint64_t nowMs) const
{
    if (fadeStartMs == fadeEndMs || nowMs >= fadeEndMs)
        return 1.0f;
    // Also keeps the unsigned difference below from wrapping.
    if (nowMs <= fadeStartMs)
        return 0.0f;
    return float(double(nowMs - fadeStartMs) / double(fadeEndMs - fadeStartMs));
}

void CubeMapCrossFade::SetTarget(const SharedPtr<GpuTexture>& map, uint64_t durationMs, uint64_t nowMs)
{
    cacheIndex = -1;
    counter = 0;
    if (durationMs == 0) {
        fromMap = map;
        toMap.Reset();
        fadeStartMs = 0;
        fadeEndMs = 0;
    } else {
        float done = 0.0f;
        if (toMap && map.Get() == toMap.Get()) {
            // The same target: the running fade keeps its progress.
            if (fadeStartMs != fadeEndMs) {
                done = Progress(nowMs);
                if (nowMs < fadeEndMs)
                    lastUpdateMs = nowMs;
            }
        } else {
            // Turning back to the map fading out starts from the mix shown now.
            if (toMap && map.Get() == fromMap.Get())
                done = 1.0f - (fadeStartMs == fadeEndMs ? 0.0f : Progress(nowMs));
            if (toMap)
                fromMap = toMap;
            toMap = map;
            lastUpdateMs = nowMs;
        }
        if (done > 0.0f) {
            // Backdates the start so that the new window opens at the progress reached: 0.25 of
            // 4000 ms at time 10000 gives 9000 to 13000.
            fadeStartMs = nowMs - uint64_t(double(durationMs) * double(done));
            fadeEndMs = fadeStartMs + durationMs;
        } else {
            fadeStartMs = nowMs;
            fadeEndMs = nowMs + durationMs;
        }
    }
    samplerA = fromMap.Get();
    samplerB = toMap.Get();
}

void CubeMapCrossFade::Restart(const SharedPtr<GpuTexture>& incoming, uint64_t nowMs)
{
    if (toMap)
        fromMap = toMap;
    toMap = incoming;
    // A mix left in the blend cube belongs to the previous fade; Choose prefers fromMap until the
    // flag is set again.
    blended = false;
    fadeStartMs = nowMs;
    fadeEndMs = nowMs + kEnvironmentFadeMs;
    samplerA = fromMap.Get();
    samplerB = toMap.Get();
}

void CubeMapCrossFade::SettleIfFinished(uint64_t nowMs)
{
    // An end of 0 means no fade is defined; going on after a settle would replace fromMap with the
    // empty toMap.
    if (fadeEndMs == 0 || nowMs < fadeEndMs)
        return;
    fadeStartMs = 0;
    fadeEndMs = 0;
    fromMap = toMap;
    toMap.Reset();
    samplerA = fromMap.Get();
    samplerB = nullptr;
}

GpuTexture* CubeMapCrossFade::Choose(GpuTexture* blendCube, GpuTexture* overrideCube, bool transitions) const
{
    if (overrideCube != nullptr)
        return overrideCube;
    if (transitions && IsRunning() && blended && blendCube != nullptr)
        return blendCube;
    if (fromMap)
        return fromMap.Get();
    return blendCube;
}

} // namespace hvn
