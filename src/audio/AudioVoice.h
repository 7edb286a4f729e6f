#pragma once

#include <cstdint>
#include <memory>

namespace hvn {

class MixerChannel;
class Sound;
class VoiceOwner;

// One playing or pending sound of the audio manager: what was asked for, its fades and its
// mixer channel once bound. Main thread.
class AudioVoice {
public:
    // Voice states.
    static constexpr int32_t kWaiting = 2;
    static constexpr int32_t kBound = 3;
    static constexpr int32_t kPlaying = 4;
    static constexpr int32_t kFadingOut = 5;
    static constexpr int32_t kStopRequested = 6;
    static constexpr int32_t kFinished = 7;

    using UpdateCallback = void (*)(AudioVoice* voice);

    AudioVoice() = default;
    virtual ~AudioVoice();
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    // Starts now: a bound, prepared (or dropped) channel plays and the voice becomes state 4;
    // otherwise the voice only gets `go`, and the update starts it once it is bound.
    static void Start(AudioVoice* voice);
    // State 6, unless the voice is bound and already finished (state 7).
    static void Stop(AudioVoice* voice);
    // A fade from the present fade volume to `target` over `seconds`.
    void BeginFade(float target, float seconds);

    VoiceOwner* owner = nullptr;
    bool go = false;
    int32_t state = kWaiting;
    std::shared_ptr<Sound> sound;
    MixerChannel* channel = nullptr;
    int32_t repeats = 0;
    float fadeVolume = 1.0f;
    float fadeStart = 1.0f;
    float fadeTarget = 1.0f;
    float fadeDuration = 0.0f;
    float fadeRemaining = 0.0f;
    float volume = 0.0f;
    float level = 0.0f;
    float pan = 0.0f;
    float innerRadius = 0.0f;
    float outerRadius = 0.0f;
    float position[3] = {0.0f, 0.0f, 0.0f};
    int32_t plane = -1;
    UpdateCallback updateCallback = nullptr;
    int32_t group = 0;
    int32_t delay = 0;
    bool held = false;
    int32_t tag = -1;
    int32_t mode = 4;
    int32_t type = 12;
    bool musicHeld = false;
    int32_t rate = 256;
};

} // namespace hvn
