#pragma once

#include <cstdint>

namespace hvn {

// Where the audio manager reads the five volume options ("VolumeMainEffects", "VolumeMainMusic",
// "VolumeLoginMusic", "VolumeBackgroundEffects", "VolumeSpeech"), each 0 to 255. The mixer thread
// reads them after every mix, so an implementation must be safe to read from that thread while
// the main thread changes the values.
class VolumeOptionSource {
public:
    virtual ~VolumeOptionSource() = default;
    // The option's value, 0 to 255; 0 for a name the source does not know.
    [[nodiscard]] virtual int32_t GetVolumeOption(const char* name) const = 0;
};

} // namespace hvn
