#pragma once

#include "core/Vector3f.h"
#include "scene/VoiceOwner.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

class AudioVoice;
class SoundEmitterBackend;

// The sound side of a scene entity: five voice slots that the entity's sounds play into. The
// audio manager leaves the voices of a slot alone (it does not finish them) until the emitter
// hands them back; an emitter that goes away stops what its slots hold (apart from sounds that
// play to their end) and hands them back. Main thread only.
class SoundEmitter : public VoiceOwner {
public:
    static constexpr size_t kSlotCount = 5;
    // Flags of a sound that is not positional.
    static constexpr int32_t kNotPositional = 4;

    SoundEmitter() = default;
    ~SoundEmitter() override;
    SoundEmitter(const SoundEmitter&) = delete;
    SoundEmitter& operator=(const SoundEmitter&) = delete;

    // Plays a sound into the first free slot; nothing when every slot is taken, no audio
    // manager exists, its output does not run, the level is not the listener's (-1: any), the
    // listener is out of reach (flags other than 4) or the music of that id already plays
    // (kind 10). Position: x, (y unread), z.
    virtual void PlaySound(int32_t id, int32_t volume, int32_t flags, int32_t innerDistance, int32_t outerDistance,
                           const float* position, int32_t loops, int32_t group, int32_t kind, int32_t level,
                           int32_t finalValue);
    // Lets every voice go: stopped unless it plays to its end, handed to the manager either way.
    virtual void StopAll();
    virtual bool IsSoundSupported() const { return true; }
    // Moves the voices to GetPosition; hands over those that ended and stops those on another
    // level. False without an audio manager.
    virtual bool UpdateVoicePositions();
    // Where the emitter's sounds come from; the origin for a bare emitter.
    virtual Vector3f GetPosition() { return {}; }

    // The voice of a slot, or null.
    [[nodiscard]] AudioVoice* Slot(size_t index) const { return m_slots[index]; }
    // Hands the slot's voice back to the manager, which finishes it once it is stopped or over.
    void ReleaseSlot(size_t index);

    // The audio manager's side of emitters, or null while there is none.
    static void SetBackend(SoundEmitterBackend* backend);
    [[nodiscard]] static SoundEmitterBackend* Backend();

private:
    std::array<AudioVoice*, kSlotCount> m_slots {};
};

} // namespace hvn
