#pragma once

#include "audio/VoiceOwner.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class AudioVoice;

// The sound side of a scene entity: five voice slots that the entity's sounds play into. The
// manager leaves the voices of a slot alone (it does not finish them) until the emitter hands them
// back; an emitter that goes away hands back and stops what its slots hold. Main thread.
class SoundEmitter : public VoiceOwner {
public:
    static constexpr size_t kSlotCount = 5;

    SoundEmitter() = default;
    ~SoundEmitter() override;
    SoundEmitter(const SoundEmitter&) = delete;
    SoundEmitter& operator=(const SoundEmitter&) = delete;

    // Plays a whole sound into the first free slot; nothing when every slot is taken, the audio
    // is not configured, the plane is not the listener's, the listener is out of reach (mode
    // other than 4) or the music of that id already plays (type 10). Position: x, (y unread), z.
    void PlaySound(int32_t id, int32_t volume, int32_t mode, int32_t innerRadius, int32_t outerRadius,
                   const float* position, int32_t count, int32_t group, int32_t type, int32_t plane, int32_t rate);

    // The voice of a slot, or null.
    [[nodiscard]] AudioVoice* Slot(size_t index) const { return m_slots[index]; }
    // Hands the slot's voice back to the manager, which finishes it once it is stopped or over.
    void ReleaseSlot(size_t index);

private:
    std::array<AudioVoice*, kSlotCount> m_slots{};
};

} // namespace hvn
