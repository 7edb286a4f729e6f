#pragma once

#include "audio/AudioVoicePool.h"
#include "audio/SoundCache.h"
#include "audio/SoundKey.h"
#include "audio/engine/AudioOutputConfig.h"
#include "scene/SoundEmitterBackend.h"
#include "scene/VoiceOwner.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class AudioEngine;
class ListenerCamera;
class MixerWorker;
class Sound;
class SoundArchive;
class VolumeOptionSource;

// The game side of audio: turns the requests of server messages, scripts, the tick and scene
// entities into voices on the engine's mixer, loads sounds from the archives into a 40 MiB cache,
// places voices by distance and angle from the listener, cross-fades music and holds it under
// jingles, and runs one update per rendered frame.
//
// One instance per process: a new manager shuts the registered one down (its owner still deletes
// it). Every operation runs on the main thread; the mixer and decoder threads see only mixer
// channels, sample buffers and decoder slots.
class AudioManager final : public VoiceOwner, public SoundEmitterBackend {
public:
    // An entity reference {16-bit index, 8-bit kind}, for the application's entity predicates.
    struct EntityRef {
        uint16_t index = 0;
        uint8_t kind = 0;
    };
    using MusicFinished = std::function<void(int32_t trackId)>;
    using EntityTest = std::function<bool(EntityRef entity)>;
    using OutputFactory = std::function<std::shared_ptr<MixerWorker>(const AudioOutputConfig&)>;

    struct Setup {
        SoundArchive* archive = nullptr;
        // Read on the mixer thread; outlives the manager.
        const VolumeOptionSource* volumes = nullptr;
        MusicFinished musicFinished;
        EntityTest localPlayerTest;
        EntityTest focusEntityTest;
        // Makes the output; empty: the SDL output.
        OutputFactory outputFactory;
    };

    // Sound types.
    static constexpr int32_t kTypeScriptEffect = 8;
    static constexpr int32_t kTypeEffect = 9;
    static constexpr int32_t kTypeMusic = 10;
    static constexpr int32_t kTypeJingle = 11;
    static constexpr int32_t kTypeDetached = 12;
    // Mixer groups of the game side.
    static constexpr int32_t kGroupLoginMusic = 3;
    static constexpr int32_t kGroupEffects = 6;
    static constexpr int32_t kGroupMusic = 7;
    // Slots of the pending list made up front.
    static constexpr size_t kPendingSlots = 20;
    // The volume options of mixer groups 1 to 5.
    static constexpr std::array<const char*, 5> kVolumeOptions = {
        "VolumeMainEffects", "VolumeMainMusic", "VolumeLoginMusic", "VolumeBackgroundEffects", "VolumeSpeech"};
    // An option of 255 gives 0.375.
    static constexpr float kVolumeOptionScale = 1.0f / 680.0f;
    static constexpr AudioOutputConfig kOutputConfig{56, 44100, 4096, 1024};
    static constexpr float kMusicFadeSeconds = 1.2f;
    static constexpr float kGroupFadeSeconds = 0.15f;
    static constexpr float kCrossFadeStart = 0.333f;
    static constexpr float kCrossFadeSeconds = 1.5f;
    static constexpr int32_t kCrossFadeDelay = 25;

    explicit AudioManager(Setup setup);
    ~AudioManager() override;
    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    // The registered manager, or null.
    [[nodiscard]] static AudioManager* Instance();

    // (Re)creates and opens the output, fills its decoder slots and configures the mixer groups.
    void StartOutput();
    // The answer to an audio device appearing or going: without an output, StartOutput; with a
    // stopped one, starts it again and configures the groups, and when that fails stops it and
    // ends the music, the jingle and every group's voices. A running output is left alone.
    void RetryOutput();
    // Releases the output, the sounds and the voices; later requests do nothing.
    void Shutdown();
    // The per-frame update, dt seconds after the previous one.
    void Update(float dt);

    // The one primitive behind every sound request: a voice in state 2 with `go` false, or null.
    // The caller sets a delay (and hold, tag) or starts it. Position: x, (y unread), z.
    [[nodiscard]] AudioVoice* PlaySound(VoiceOwner* owner, int32_t type, int32_t id, int32_t count, int32_t volume,
                                        int32_t group, int32_t mode, int32_t innerRadius, int32_t outerRadius,
                                        const float* position, int32_t plane, int32_t rate, bool streamed);
    // The cached, pending or a new sound for the key.
    [[nodiscard]] std::shared_ptr<Sound> GetOrLoadSound(int32_t id, bool streamed);

    // Stops the current music, fading over `fadeSeconds` (0: at once); with `notify`, tells the
    // application it finished (not for login-screen music).
    void StopMusic(bool notify, float fadeSeconds);
    // Fades out (0.15 s) every voice of the group or below it; group 0 is everything.
    void StopGroup(int32_t groupId);
    // A sound at a world position started only when the listener hears it: nothing unless the
    // output is configured, the level is -1 or the listener's, and (for modes other than 4) the
    // listener's distance (its height counting as the vertical part) is below `range`. The voice
    // gets `range` as its outer radius; a non-zero `delay` becomes its start delay, else it
    // starts at once. The voice, or null.
    AudioVoice* PlayIfAudible(int32_t type, int32_t id, int32_t count, int32_t volume, int32_t group, int32_t mode,
                              int32_t range, const float* position, int32_t plane, int32_t rate, int32_t delay);
    // Changes the music, cross-fading from music already playing.
    void PlayMusic(int32_t id, int32_t volume, int32_t group);
    // Music from a place in the world, attenuated by distance but not panned.
    void PlayPositionalMusic(int32_t id, int32_t volume, int32_t innerRadius, int32_t outerRadius,
                             const float* position, int32_t plane);
    // A jingle over the music, which is held while it plays; volume 0 only ends the current one.
    void PlayJingle(int32_t id, int32_t volume);
    // Ends the current jingle and releases the music.
    void EndJingle();
    // Clears `held` on the tag's voices and starts those without a delay.
    void ReleaseByTag(int32_t tag);
    // Fades out the tag's voices (stops those not bound) and clears their tag.
    void FadeOutByTag(int32_t tag);
    // The tag's voices stop looping: an endless voice plays its current pass to the end, and a
    // voice with no repeats left that is bound but not started yet starts now, to end after
    // the sound currently playing.
    void EndLoopByTag(int32_t tag);
    // Asks the whole-sound archive for a sound's group ahead of its use; nothing without an
    // archive.
    void PrefetchSound(int32_t group);

    // Level from the distance to the listener and pan from the listener's facing, for positional
    // voices. Uses the registered manager; nothing for a null voice.
    static void ApplyDistanceAndPan(AudioVoice* voice);

    // The listener: the local player's place and plane (the frame renderer sets them after each
    // update), and the camera whose yaw orients it (null until the world view draws).
    void SetListener(float x, float y, float z, int32_t plane);
    void SetListenerCamera(const ListenerCamera* camera) { m_listenerCamera = camera; }

    [[nodiscard]] bool IsConfigured() const { return m_configured == 1; }
    [[nodiscard]] AudioEngine& Engine() { return *m_engine; }
    [[nodiscard]] AudioVoicePool& Voices() { return m_voices; }
    [[nodiscard]] SoundCache& Cache() { return m_cache; }
    [[nodiscard]] size_t PendingCount() const;
    [[nodiscard]] const std::vector<std::shared_ptr<Sound>>& Pending() const { return m_pending; }
    [[nodiscard]] int32_t CurrentMusicId() const { return m_currentMusicId; }
    [[nodiscard]] int32_t JingleId() const { return m_jingleId; }
    [[nodiscard]] int32_t WantedMusicId() const { return m_wantedMusicId; }
    [[nodiscard]] bool JingleActive() const { return m_jingleActive; }
    [[nodiscard]] AudioVoice* MusicVoice() const { return m_musicVoice; }
    [[nodiscard]] AudioVoice* JingleVoice() const { return m_jingleVoice; }
    [[nodiscard]] int32_t ListenerPlane() const { return m_listenerPlane; }
    [[nodiscard]] const float* ListenerPosition() const { return m_listenerPosition; }
    [[nodiscard]] const EntityTest& LocalPlayerTest() const { return m_localPlayerTest; }
    [[nodiscard]] const EntityTest& FocusEntityTest() const { return m_focusEntityTest; }
    // The application installs its entity tests once it knows the local player and the focus;
    // entity sounds ask them through IsOwnSound and IsFocusSound.
    void SetLocalPlayerTest(EntityTest test) { m_localPlayerTest = std::move(test); }
    void SetFocusEntityTest(EntityTest test) { m_focusEntityTest = std::move(test); }

    // What scene entities' sound emitters need of the manager (installed while it is registered).
    AudioVoice* PlayEmitterSound(SoundEmitter& emitter, const EmitterSound& sound) override;
    void StopEmitterVoice(SoundEmitter& emitter, AudioVoice* voice) override;
    void HandOverVoice(SoundEmitter& emitter, AudioVoice* voice) override;
    bool UpdateEmitterVoice(SoundEmitter& emitter, AudioVoice* voice, const Vector3f& position) override;
    [[nodiscard]] bool DescribeVoice(const AudioVoice* voice, EmitterVoiceInfo& out) const override;
    void StopVoiceInSlot(SoundEmitter& emitter, AudioVoice* voice) override;
    void FadeOutEmitterVoice(SoundEmitter& emitter, AudioVoice* voice) override;
    [[nodiscard]] int32_t ListenerLevel() const override { return m_listenerPlane; }
    [[nodiscard]] bool IsOwnSound(int32_t ownerId) const override;
    [[nodiscard]] bool IsFocusSound(int32_t ownerId) const override;
    [[nodiscard]] float GroupVolume(int32_t group) const override;

private:
    void AdmitOrSweepPending();
    void SweepFailed(SoundKey key);
    // One voice's turn of the update; false when it was released (the last listed voice then
    // takes its place).
    bool UpdateVoice(AudioVoice& voice, float dt);
    void BindVoice(AudioVoice& voice);
    void FinishVoice(AudioVoice& voice);
    void ReleaseChannel(AudioVoice& voice);
    // Makes a new voice the current music, cross-fading from music already playing.
    void TakeOverMusic(AudioVoice* voice, int32_t id);
    void HoldMusic(bool hold);
    // The listener's distance to a point on the ground, as the entity and music requests measure it.
    [[nodiscard]] float ListenerDistance(const float* position) const;

    std::unique_ptr<AudioEngine> m_engine;
    const ListenerCamera* m_listenerCamera = nullptr;
    AudioVoicePool m_voices;
    SoundCache m_cache;
    std::vector<std::shared_ptr<Sound>> m_pending;
    SoundArchive* m_archive;
    float m_listenerPosition[3] = {0.0f, 0.0f, 0.0f};
    int32_t m_listenerPlane = 0;
    int32_t m_currentMusicId = -1;
    int32_t m_jingleId = -1;
    int32_t m_wantedMusicId = -1;
    bool m_jingleActive = false;
    AudioVoice* m_musicVoice = nullptr;
    AudioVoice* m_jingleVoice = nullptr;
    MusicFinished m_musicFinished;
    EntityTest m_localPlayerTest;
    EntityTest m_focusEntityTest;
    int32_t m_configured = 0;
    const VolumeOptionSource* m_volumes;
    OutputFactory m_outputFactory;
    bool m_shutDown = false;
};

} // namespace hvn
