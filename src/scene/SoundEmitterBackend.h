#pragma once

#include "core/Vector3f.h"

#include <cstdint>

namespace hvn {

class AudioVoice;
class SoundEmitter;

// One sound an emitter asks to play: distances in world units, flags 4 = not positional.
struct EmitterSound {
    int32_t id { 0 };
    int32_t volume { 0 };
    int32_t flags { 0 };
    int32_t innerDistance { 0 };
    int32_t outerDistance { 0 };
    float position[3] { 0.0f, 0.0f, 0.0f };
    int32_t loops { 0 };
    int32_t group { 0 };
    int32_t kind { 0 };
    int32_t level { -1 };
    int32_t finalValue { 0 };
};

// A voice of an emitter as the emitter sees it: its sound id, sound kind, state (6 stopping, 7
// finished, 1 starting) and its volume times its fade gain.
struct EmitterVoiceInfo {
    static constexpr int32_t kStarting = 1;
    static constexpr int32_t kStopping = 6;
    static constexpr int32_t kFinished = 7;

    int32_t soundId { -1 };
    int32_t kind { 0 };
    int32_t state { 0 };
    float gain { 0.0f };
};

// What an emitter needs of the audio manager. The scene's entities play their sounds through
// it without knowing the audio library, which sits above them: the manager installs itself
// (SoundEmitter::SetBackend) while it exists, and with none installed no sound plays.
//
// Main thread only.
class SoundEmitterBackend {
public:
    virtual ~SoundEmitterBackend() = default;

    // A voice for the sound, started (unless it waits for a delay or is held) and owned by the
    // emitter; null when the output does not run, the level is not the listener's, the listener
    // is out of reach of a positional sound or the music of that id already plays.
    virtual AudioVoice* PlayEmitterSound(SoundEmitter& emitter, const EmitterSound& sound) = 0;
    // Stops a voice of an emitter that lets all its sounds go, unless its kind plays to its end
    // (entity sounds), and hands it to the manager.
    virtual void StopEmitterVoice(SoundEmitter& emitter, AudioVoice* voice) = 0;
    // Hands a voice to the manager, which finishes it once it is stopped or over.
    virtual void HandOverVoice(SoundEmitter& emitter, AudioVoice* voice) = 0;
    // One slot's turn of the position update: false when the voice was handed over (the slot
    // empties); a voice on another level is stopped; a positional one moves to (x, 0, z).
    virtual bool UpdateEmitterVoice(SoundEmitter& emitter, AudioVoice* voice, const Vector3f& position) = 0;

    // What an emitter's voice plays and how far it got; false (nothing written) for a voice the
    // manager does not know.
    [[nodiscard]] virtual bool DescribeVoice(const AudioVoice* voice, EmitterVoiceInfo& out) const
    {
        (void)voice;
        (void)out;
        return false;
    }
    // Asks a voice the emitter keeps in its slot to stop (it is handed over once it has).
    virtual void StopVoiceInSlot(SoundEmitter& emitter, AudioVoice* voice)
    {
        (void)emitter;
        (void)voice;
    }
    // Fades out a voice the emitter keeps in its slot (stopping it when it has no channel yet).
    virtual void FadeOutEmitterVoice(SoundEmitter& emitter, AudioVoice* voice)
    {
        (void)emitter;
        (void)voice;
    }

    // The listener's level (plane).
    [[nodiscard]] virtual int32_t ListenerLevel() const = 0;
    // The owner tests of entity sounds, applied to an owner id {index, kind << 16}: whether the
    // sound is the local player's own, and whether it belongs to the focused entity. An unset
    // test answers false.
    [[nodiscard]] virtual bool IsOwnSound(int32_t ownerId) const = 0;
    [[nodiscard]] virtual bool IsFocusSound(int32_t ownerId) const = 0;
    // The volume of a mixer group.
    [[nodiscard]] virtual float GroupVolume(int32_t group) const = 0;
};

} // namespace hvn
