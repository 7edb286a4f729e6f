#pragma once

#include "audio/VolumeOptionSource.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace hvn {

class GraphicsSettings;

// The five volume options as the mixer thread reads them: copies the main thread refreshes from
// the graphics settings each tick, so the mixer never touches the settings themselves.
class AppVolumeSource final : public VolumeOptionSource {
public:
    // Main thread.
    void CopyFrom(GraphicsSettings& settings);
    // Any thread.
    int32_t GetVolumeOption(const char* name) const override;

private:
    // In the order of AudioManager::kVolumeOptions; the options' defaults until the first copy.
    std::array<std::atomic<int32_t>, 5> m_values { 127, 127, 127, 127, 127 };
};

} // namespace hvn
