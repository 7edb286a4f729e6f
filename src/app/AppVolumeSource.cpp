/*
 * Hands the volume settings from the main thread to readers on other threads through one atomic
 * per option, found again by name.
 */
#include "app/AppVolumeSource.h"

#include "audio/AudioManager.h"
#include "settings/GraphicsSettings.h"

#include <cstring>

namespace hvn {

void AppVolumeSource::CopyFrom(GraphicsSettings& settings)
{
    // The order has to match AudioManager::kVolumeOptions, because GetVolumeOption uses a name's
    // index there as the index here.
    const int32_t values[] = { settings.VolumeMainEffects().GetValue(), settings.VolumeMainMusic().GetValue(),
        settings.VolumeLoginMusic().GetValue(), settings.VolumeBackgroundEffects().GetValue(),
        settings.VolumeSpeech().GetValue() };
    for (size_t i = 0; i < m_values.size(); ++i)
        m_values[i].store(values[i], std::memory_order_relaxed);
}

int32_t AppVolumeSource::GetVolumeOption(const char* name) const
{
    for (size_t i = 0; i < AudioManager::kVolumeOptions.size(); ++i) {
        if (std::strcmp(name, AudioManager::kVolumeOptions[i]) == 0)
            return m_values[i].load(std::memory_order_relaxed);
    }
    // An unknown name reads as volume 0.
    return 0;
}

} // namespace hvn
