/*
 * Plays effects, jingles and music by tying voices, which hold what was asked for, to the channels
 * of the mixer behind the audio output. A play call finds or creates the sound, fills in a voice
 * and leaves the progress to Update, which polls the sounds, moves loaded ones into the cache and
 * walks the voices from waiting through bound and playing to finished. The current music and
 * jingle are ordinary voices also tracked by pointer and id, and a running jingle holds the music.
 * Channels are claimed, filled and reset under MixerLock, while level, pan and fade reach a
 * playing channel through atomics. Playback needs m_configured to be 1, which StartOutput and
 * RetryOutput set and Shutdown clears for good.
 */
#include "audio/AudioManager.h"

#include "audio/ListenerCamera.h"
#include "audio/Sound.h"
#include "audio/SoundArchive.h"
#include "audio/VolumeOptionSource.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerChannel.h"
#include "audio/engine/MixerGroup.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"
#include "audio/engine/SdlAudioOutput.h"
#include "core/ThreadRegistry.h"
#include "scene/SoundEmitter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace hvn {
namespace {

// The manager built last. ApplyDistanceAndPan is called with nothing but a voice, so it reaches
// the listener through this pointer.
AudioManager* g_instance = nullptr;

// The mixer groups' volumes, read from the volume options on the mixer thread.
AudioEngine::VolumeSources GroupVolumeSources(const VolumeOptionSource* volumes)
{
    AudioEngine::VolumeSources sources;
    // The position in the array links a group to its option, so kVolumeOptions must hold a name
    // for each source. The lambda copies the raw pointer: the option source has to stay alive for
    // as long as the engine may call it. Without an option source the volume is 0.
    for (size_t i = 0; i < sources.size(); ++i) {
        const char* name = AudioManager::kVolumeOptions[i];
        sources[i] = [volumes, name] {
            return volumes ? float(volumes->GetVolumeOption(name)) * AudioManager::kVolumeOptionScale : 0.0f;
        };
    }
    return sources;
}

// Angle units per radian: 16,384 units make a full turn.
constexpr float kUnitsPerRadian = 2607.594482421875f;
// From this distance on (squared: 4,096 units) a source is panned with its full spread.
constexpr float kFullSpreadDistance2 = 16777216.0f;

const float kOrigin[3] = {0.0f, 0.0f, 0.0f};

} // namespace

AudioManager::AudioManager(Setup setup)
    : m_archive(setup.archive)
    , m_musicFinished(std::move(setup.musicFinished))
    , m_localPlayerTest(std::move(setup.localPlayerTest))
    , m_focusEntityTest(std::move(setup.focusEntityTest))
    , m_volumes(setup.volumes)
    , m_outputFactory(std::move(setup.outputFactory))
{
    // The registered manager goes first, so two outputs never share the device ring buffers.
    if (g_instance && g_instance != this)
        g_instance->Shutdown();
    g_instance = this;
    // Must follow the old manager's Shutdown, which clears the backend if it is still its own.
    SoundEmitter::SetBackend(this);
    m_engine = std::make_unique<AudioEngine>();
    m_pending.resize(kPendingSlots);
    // Comes last because it uses the engine and the volume source set up above.
    StartOutput();
}

AudioManager::~AudioManager()
{
    Shutdown();
    if (g_instance == this)
        g_instance = nullptr;
}

AudioManager* AudioManager::Instance()
{
    return g_instance;
}

// Creates an output, gives it to the engine and starts it. A null output leaves the manager silent
// with m_configured at 0, and RetryOutput then comes back here; one that exists but did not start
// stays with the engine, stopped, so that it can be started again.
void AudioManager::StartOutput()
{
    if (m_shutDown)
        return;
    // Voices bound to the channels of an output that goes away lose them.
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice* voice = m_voices.At(i);
        // The old channels go with their output, so the pointers are cleared before SetOutput
        // replaces it. Marked finished, the manager's own voices are given back by the next
        // Update.
        if (voice->channel) {
            voice->channel = nullptr;
            voice->state = AudioVoice::kFinished;
        }
    }
    std::shared_ptr<MixerWorker> output;
    if (m_outputFactory) {
        output = m_outputFactory(kOutputConfig);
    } else {
        // The registry runs the decoder threads; SdlAudioOutput::Create fills the six slots and
        // makes the three device ring buffers.
        (void)ThreadRegistry::Instance();
        output = SdlAudioOutput::Create(kOutputConfig);
    }
    m_engine->SetOutput(output);
    if (!output) {
        m_configured = 0;
        return;
    }
    // The groups are configured only after a successful start, and both must succeed before
    // m_configured lets sounds play.
    if (output->Start(*m_engine, kOutputConfig) && m_engine->ConfigureGroups(GroupVolumeSources(m_volumes))) {
        m_configured = 1;
    } else {
        output->Stop();
        m_configured = 0;
    }
}

// Gives a missing or stopped output another chance; an output in a different state is left alone.
// The existing output object is started again rather than replaced, so the voices keep their
// channel pointers.
void AudioManager::RetryOutput()
{
    if (m_shutDown || !m_engine)
        return;
    const std::shared_ptr<MixerWorker> output = m_engine->GetOutput();
    if (!output) {
        StartOutput();
        return;
    }
    if (output->State() != MixerWorker::kStateStopped)
        return;
    if (output->Start(*m_engine, kOutputConfig) && m_engine->ConfigureGroups(GroupVolumeSources(m_volumes))) {
        m_configured = 1;
        return;
    }
    output->Stop();
    m_configured = 0;
    // Nothing can be heard: what was meant to play ends rather than wait for a device.
    std::lock_guard lock(AudioOutputLock());
    StopMusic(false, kMusicFadeSeconds);
    EndJingle();
    StopGroup(0);
}

void AudioManager::Shutdown()
{
    if (m_shutDown)
        return;
    // Set first, so a second call, such as the destructor's after a newer manager has already shut
    // this one down, returns at once, and StartOutput and RetryOutput do nothing from here on.
    m_shutDown = true;
    // Emitters stop asking once the voices they could hold are gone.
    if (SoundEmitter::Backend() == this)
        SoundEmitter::SetBackend(nullptr);
    if (m_engine && m_engine->GetOutput()) {
        // The output stops before the voices lose their channels and the engine lets go of it, so
        // mixing has ended when the rest is taken apart.
        m_engine->GetOutput()->Stop();
        // Voices do not outlive the channels they point into.
        for (int32_t i = 0; i < m_voices.Count(); ++i)
            m_voices.At(i)->channel = nullptr;
        m_engine->SetOutput(nullptr);
    }
    m_configured = 0;
    m_volumes = nullptr;
    m_musicFinished = nullptr;
    m_localPlayerTest = nullptr;
    m_focusEntityTest = nullptr;
    // Sounds were given a raw pointer to the engine, so the pending table, the cache and the
    // voices drop theirs before the engine is destroyed at the end.
    for (auto& sound : m_pending)
        sound.reset();
    m_cache.Clear();
    m_voices.Clear();
    m_musicVoice = nullptr;
    m_jingleVoice = nullptr;
    m_jingleActive = false;
    m_currentMusicId = -1;
    m_jingleId = -1;
    m_engine.reset();
}

size_t AudioManager::PendingCount() const
{
    return size_t(std::count_if(m_pending.begin(), m_pending.end(), [](const auto& sound) { return bool(sound); }));
}

void AudioManager::SetListener(float x, float y, float z, int32_t plane)
{
    m_listenerPosition[0] = x;
    m_listenerPosition[1] = y;
    m_listenerPosition[2] = z;
    m_listenerPlane = plane;
}

// Looks in the cache, then among the sounds still loading, so two requests for one key share a
// single load. The key includes the streamed flag: the same id streamed and whole gives two
// separate sounds. A new sound takes the first empty pending slot, and the table grows when none
// is empty.
std::shared_ptr<Sound> AudioManager::GetOrLoadSound(int32_t id, bool streamed)
{
    const SoundKey key = MakeSoundKey(id, streamed);
    if (std::shared_ptr<Sound> cached = m_cache.Find(key))
        return cached;
    for (const auto& sound : m_pending) {
        if (sound && sound->GetKey() == key)
            return sound;
    }
    auto sound = std::make_shared<Sound>(streamed, m_engine.get(), m_archive, id);
    auto slot = std::find_if(m_pending.begin(), m_pending.end(), [](const auto& s) { return !s; });
    if (slot != m_pending.end())
        *slot = sound;
    else
        m_pending.push_back(sound);
    return sound;
}

// Prepares a voice but does not start it: the caller looks at delay and held and decides. Null
// means nothing will play, because there is no working output, the jingle is already the current
// one, a streamed sound's group is silent or no voice was available.
AudioVoice* AudioManager::PlaySound(VoiceOwner* owner, int32_t type, int32_t id, int32_t count, int32_t volume,
                                    int32_t group, int32_t mode, int32_t innerRadius, int32_t outerRadius,
                                    const float* position, int32_t plane, int32_t rate, bool streamed)
{
    if (m_configured != 1)
        return nullptr;
    if (type == kTypeJingle && id == m_jingleId)
        return nullptr;
    if (streamed && !(m_engine->GetGroupVolume(group) > 0.0f)) {
        // Silent music is not even loaded; the volume handler starts it once it is heard.
        if (type == kTypeMusic)
            m_wantedMusicId = id;
        return nullptr;
    }
    std::shared_ptr<Sound> sound = GetOrLoadSound(id, streamed);
    if (!sound)
        return nullptr;
    AudioVoice* voice = m_voices.Take();
    if (!voice)
        return nullptr;
    voice->owner = owner;
    voice->go = false;
    voice->state = AudioVoice::kWaiting;
    voice->sound = std::move(sound);
    voice->channel = nullptr;
    // The count is turned into repeats after the first pass: 1 gives 0, 3 gives 2, and 0 stays 0.
    // A negative count is kept and means endless, until EndLoopByTag ends it.
    voice->repeats = count > 0 ? count - 1 : count;
    voice->volume = std::clamp(float(volume) / 255.0f, 0.0f, 1.0f);
    voice->level = voice->volume;
    voice->pan = 0.0f;
    voice->innerRadius = float(innerRadius);
    voice->outerRadius = float(outerRadius);
    if (!position)
        position = kOrigin;
    voice->position[0] = position[0];
    // The height of the source is dropped, in agreement with ListenerDistance, which also takes
    // sources to lie at height 0.
    voice->position[1] = 0.0f;
    voice->position[2] = position[2];
    voice->plane = plane;
    voice->group = group;
    voice->mode = mode;
    voice->type = type;
    // 256 is the normal rate, used when the caller gives none; ReleaseChannel restores the same
    // value.
    voice->rate = rate < 1 ? 256 : rate;
    // Modes 0, 1 and 2 follow the listener. Without the callback the voice keeps the level and the
    // centred pan set above.
    voice->updateCallback = (mode == 0 || mode == 1 || mode == 2) ? &AudioManager::ApplyDistanceAndPan : nullptr;
    return voice;
}

// Lets go of the current music, fading it out when fadeSeconds is above zero. The voice itself
// lives on until UpdateVoice finishes it, but the manager forgets it here, so new music can be
// tracked while the old one fades.
void AudioManager::StopMusic(bool notify, float fadeSeconds)
{
    if (AudioVoice* music = m_musicVoice) {
        // Detached, the outgoing track no longer counts as music when FinishVoice sees it.
        music->type = kTypeDetached;
        // A voice without a channel makes no sound, so there is nothing to fade.
        if (!music->channel) {
            music->state = AudioVoice::kStopRequested;
        } else if (music->state == AudioVoice::kFinished) {
            // already over
        } else if (music->state == AudioVoice::kFadingOut) {
            if (!(fadeSeconds > 0.0f))
                music->state = AudioVoice::kStopRequested;
        } else if (fadeSeconds > 0.0f) {
            music->BeginFade(0.0f, fadeSeconds);
            music->state = AudioVoice::kFadingOut;
        } else {
            music->state = AudioVoice::kStopRequested;
        }
        // The callback runs before m_currentMusicId is cleared and is given the id that ended.
        // Login music ends without a notice.
        if (notify && m_musicFinished && music->group != kGroupLoginMusic)
            m_musicFinished(m_currentMusicId);
    }
    m_musicVoice = nullptr;
    m_currentMusicId = -1;
}

void AudioManager::StopGroup(int32_t groupId)
{
    const std::shared_ptr<MixerWorker>& output = m_engine ? m_engine->GetOutput() : nullptr;
    Mixer* mixer = output ? output->GetMixer() : nullptr;
    if (!mixer)
        return;
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice& voice = *m_voices.At(i);
        // The voice's group is looked up in the mixer and asked whether it belongs to groupId, so
        // voices in groups below the given one can match too.
        std::shared_ptr<MixerGroup> group = mixer->FindGroup(voice.group);
        if (!group || !group->IsInGroup(groupId))
            continue;
        if (!voice.channel) {
            voice.state = AudioVoice::kStopRequested;
        } else if (voice.state != AudioVoice::kFadingOut && voice.state != AudioVoice::kFinished) {
            voice.BeginFade(0.0f, kGroupFadeSeconds);
            voice.state = AudioVoice::kFadingOut;
        }
    }
}

// Makes a prepared voice the current music. If music was playing, the old track fades out while
// the new one waits kCrossFadeDelay updates and then rises from kCrossFadeStart to full volume;
// otherwise it starts now unless it is delayed or held.
void AudioManager::TakeOverMusic(AudioVoice* voice, int32_t id)
{
    if (m_currentMusicId >= 0) {
        StopMusic(false, kMusicFadeSeconds);
        voice->fadeVolume = kCrossFadeStart;
        voice->BeginFade(1.0f, kCrossFadeSeconds);
        voice->delay = kCrossFadeDelay;
        voice->held = false;
    } else if (voice->delay <= 0 && !voice->held) {
        AudioVoice::Start(voice);
    }
    // Must come after StopMusic, which clears both fields.
    m_currentMusicId = id;
    m_musicVoice = voice;
    // A track that arrives during a jingle is held like the one it replaces, and EndJingle or
    // FinishVoice lets it go.
    if (m_jingleActive)
        HoldMusic(true);
}

void AudioManager::PlayMusic(int32_t id, int32_t volume, int32_t group)
{
    if (id == m_currentMusicId)
        return;
    AudioVoice* voice = nullptr;
    if (m_configured == 1)
        voice = PlaySound(this, kTypeMusic, id, 0, volume, group, 4, 0, 0, kOrigin, -1, 256, true);
    // Music that cannot play still ends the old track: asking for another id means the current one
    // is no longer wanted. PlayPositionalMusic differs and leaves the current music alone when it
    // gets no voice.
    if (voice)
        TakeOverMusic(voice, id);
    else
        StopMusic(false, kMusicFadeSeconds);
}

// The source counts as lying at height 0, so the listener's own height adds to the distance: a
// listener at (0, 300, 0) is 500 from a source at x 400, z 0, whatever height was passed.
float AudioManager::ListenerDistance(const float* position) const
{
    const float dx = position[0] - m_listenerPosition[0];
    const float dz = position[2] - m_listenerPosition[2];
    const float dy = m_listenerPosition[1];
    return std::sqrt(dx * dx + dz * dz + dy * dy);
}

// Drops a sound that could not be heard before loading it: one on another plane, unless plane is
// -1, or one at or beyond range, unless mode is 4. The range becomes the outer radius, with no
// inner one. The delay is counted in Update calls, not in seconds.
AudioVoice* AudioManager::PlayIfAudible(int32_t type, int32_t id, int32_t count, int32_t volume, int32_t group,
                                        int32_t mode, int32_t range, const float* position, int32_t plane,
                                        int32_t rate, int32_t delay)
{
    if (m_configured != 1)
        return nullptr;
    if (plane != -1 && plane != m_listenerPlane)
        return nullptr;
    if (!position)
        position = kOrigin;
    if (mode != 4 && !(ListenerDistance(position) < float(range)))
        return nullptr;
    AudioVoice* voice =
        PlaySound(this, type, id, count, volume, group, mode, 0, range, position, plane, rate, false);
    if (!voice)
        return nullptr;
    if (delay != 0) {
        voice->delay = delay;
        voice->held = false;
    } else if (voice->delay < 1 && !voice->held) {
        AudioVoice::Start(voice);
    }
    return voice;
}

void AudioManager::PlayPositionalMusic(int32_t id, int32_t volume, int32_t innerRadius, int32_t outerRadius,
                                       const float* position, int32_t plane)
{
    if (m_configured != 1 || (plane != -1 && plane != m_listenerPlane) || id == m_currentMusicId)
        return;
    if (!position)
        position = kOrigin;
    if (!(ListenerDistance(position) < float(outerRadius)))
        return;
    AudioVoice* voice =
        PlaySound(this, kTypeMusic, id, 0, volume, kGroupMusic, 2, innerRadius, outerRadius, position, plane, 256, false);
    if (voice)
        TakeOverMusic(voice, id);
}

// Stops the jingle at once, without a fade, and lets the held music go on.
void AudioManager::EndJingle()
{
    m_jingleActive = false;
    AudioVoice::Stop(m_jingleVoice);
    m_jingleVoice = nullptr;
    m_jingleId = -1;
    HoldMusic(false);
}

void AudioManager::PlayJingle(int32_t id, int32_t volume)
{
    if (m_jingleActive) {
        if (id == m_jingleId)
            return;
        EndJingle();
    }
    // Another jingle has already been ended by now, so a negative id or a volume of zero serves to
    // stop the running one without starting a new one.
    if (id < 0 || volume <= 0)
        return;
    if (m_configured != 1) {
        m_jingleVoice = nullptr;
        return;
    }
    m_jingleVoice = PlaySound(this, kTypeJingle, id, 1, volume, kGroupMusic, 4, 0, 0, kOrigin, -1, 256, true);
    // A jingle that gets no voice, for instance because the music group is silent, returns before
    // the music is held.
    if (!m_jingleVoice)
        return;
    HoldMusic(true);
    m_jingleActive = true;
    if (m_jingleVoice->delay <= 0 && !m_jingleVoice->held)
        AudioVoice::Start(m_jingleVoice);
    // Stored only after PlaySound, which refuses a jingle whose id is already here.
    m_jingleId = id;
}

// Holds or releases the music in two places: on the channel, under the mixer's lock, and on the
// voice, where BindVoice reads it if the music has no channel yet. A channel that is not playing
// is not held here.
void AudioManager::HoldMusic(bool hold)
{
    if (!m_musicVoice)
        return;
    if (MixerChannel* channel = m_musicVoice->channel) {
        std::lock_guard lock(MixerLock());
        if (!hold)
            channel->held = false;
        else if (channel->state.load(std::memory_order_acquire) == MixerChannel::kPlaying)
            channel->held = true;
    }
    // Set even without a channel, so music still loading remembers the hold.
    m_musicVoice->musicHeld = hold;
}

void AudioManager::ReleaseByTag(int32_t tag)
{
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice* voice = m_voices.At(i);
        if (voice->tag != tag)
            continue;
        // UpdateVoice counts a delay down only while the voice is not held, so a voice with some
        // delay left starts when that runs out.
        voice->held = false;
        if (voice->delay == 0)
            AudioVoice::Start(voice);
    }
}

void AudioManager::FadeOutByTag(int32_t tag)
{
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice& voice = *m_voices.At(i);
        if (voice.tag != tag)
            continue;
        if (!voice.channel) {
            voice.state = AudioVoice::kStopRequested;
        } else if (voice.state != AudioVoice::kFadingOut && voice.state != AudioVoice::kFinished) {
            voice.BeginFade(0.0f, kGroupFadeSeconds);
            voice.state = AudioVoice::kFadingOut;
        }
        // Without its tag, the fading voice is not found by later calls for the same tag.
        voice.tag = -1;
    }
}

// Lets endless voices with this tag play out their current pass instead of cutting them off.
void AudioManager::EndLoopByTag(int32_t tag)
{
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice& voice = *m_voices.At(i);
        if (voice.tag != tag)
            continue;
        if (voice.repeats < 0) {
            voice.repeats = 0;
            if (voice.channel) {
                // The mix counts only positive repeats down, so an endless count is replaced
                // only while it is still endless.
                voice.channel->loopCount = 0;
                // A failed exchange reloads the value, so the loop ends as soon as the count is no
                // longer negative, whether this thread or another changed it.
                int32_t endless = voice.channel->loopsLeft.load(std::memory_order_relaxed);
                while (endless < 0
                       && !voice.channel->loopsLeft.compare_exchange_weak(endless, 0, std::memory_order_relaxed)) {
                }
            }
        }
        if (voice.repeats == 0 && voice.state == AudioVoice::kBound && voice.channel)
            AudioVoice::Start(&voice);
    }
}

void AudioManager::PrefetchSound(int32_t group)
{
    if (m_archive != nullptr && group >= 0)
        (void)m_archive->RequestGroup(SoundArchive::kWholeSounds, uint32_t(group));
}

// Sets the level from the distance and, except in mode 2, the pan from the direction. UpdateVoice
// calls it for voices with a channel and copies the results there; BindVoice calls it once before
// the first mix.
void AudioManager::ApplyDistanceAndPan(AudioVoice* voice)
{
    AudioManager* manager = g_instance;
    if (!voice || !manager)
        return;
    const float dx = voice->position[0] - manager->m_listenerPosition[0];
    const float dy = voice->position[1] - manager->m_listenerPosition[1];
    const float dz = voice->position[2] - manager->m_listenerPosition[2];
    const float dist2 = dx * dx + dy * dy + dz * dz;
    const float d = std::sqrt(dist2);
    if (d < voice->innerRadius) {
        voice->level = voice->volume * 0.9f;
    } else if (d < voice->outerRadius) {
        // t runs from 0 at the inner radius to -1 at the outer one, so the level falls in a
        // straight line from the 0.9 used inside. With radii 0 and 1000 and a distance of 500, t
        // is -0.5 and the level 0.45 of the volume. Equal radii never get here, so the divisor is
        // not zero.
        const float t = (voice->innerRadius - d) / (voice->outerRadius - voice->innerRadius);
        const float f = (t + 1.0f) * 0.9f;
        voice->level = f > 0.0f ? voice->volume * std::min(f, 1.0f) : 0.0f;
        if (!(t > -1.0f))
            return;
    } else {
        voice->level = 0.0f;
        return;
    }

    if (voice->mode == 2)
        return;
    // Without a camera there is no facing; a source exactly at the listener has no direction.
    if (!manager->m_listenerCamera || dist2 == 0.0f) {
        voice->pan = 0.0f;
        return;
    }
    const int32_t yawUnits = int32_t(manager->m_listenerCamera->GetListenerYaw() * -kUnitsPerRadian);
    const int32_t angleUnits = int32_t(std::atan2(dx, dz) * kUnitsPerRadian);
    // The mask wraps the angle into one turn, negative values included. When both angles agree, r
    // is 12288, m is 4096 and the pan comes out as 0.
    const int32_t r = (yawUnits - angleUnits - 4096) & 0x3FFF;
    // Folds the circle in half, giving 0 at one side and 8192 at the other, so a source and its
    // mirror image behind the listener pan alike.
    const int32_t m = r > 8192 ? 16384 - r : r;
    int32_t t;
    int32_t o;
    if (dist2 >= kFullSpreadDistance2) {
        t = 0;
        o = 16384;
    } else {
        // Close sources spread less: the width grows from half to full at 4,096 units, and t keeps
        // the range centred. At a distance of 1000, o is 10192 and t is 3096, so u runs from about
        // 0.19 to 0.81 rather than from 0 to 1.
        o = int32_t(2.0f * d + 8192.0f);
        t = (16384 - o) >> 1;
    }
    const float u = float(t + (o * m) / 8192) / 16384.0f;
    // The difference of two square roots gives 0 at u 0.5 and about 0.52 at 0.75. At u 1 it
    // reaches about 1.41, which is why the result is clamped.
    const float p = (std::sqrt(2.0f * u) - 1.0f) - (std::sqrt(2.0f - 2.0f * u) - 1.0f);
    voice->pan = std::clamp(p, -1.0f, 1.0f);
}

void AudioManager::Update(float dt)
{
    // Cached sounds first, least recently used first: whole sounds that became playable early
    // finish their decode here.
    m_cache.ForEachOldestFirst([](const std::shared_ptr<Sound>& sound) { sound->Poll(); });
    // Runs before the voices, so a sound that became ready is bound in the same update.
    AdmitOrSweepPending();
    for (int32_t i = 0; i < m_voices.Count();) {
        // False means the voice was released, so the same index is looked at again rather than
        // skipping a voice.
        if (UpdateVoice(*m_voices.At(i), dt))
            ++i;
    }
}

void AudioManager::AdmitOrSweepPending()
{
    for (auto& slot : m_pending) {
        if (!slot)
            continue;
        // A reference of its own keeps the sound alive after the slot is emptied.
        std::shared_ptr<Sound> sound = slot;
        sound->Poll();
        if (sound->IsReady()) {
            m_cache.Admit(sound->GetKey(), sound, sound->GetMemorySize());
            slot.reset();
        } else if (sound->HasFailed()) {
            // Voices waiting for a failed sound would never become ready, so they are stopped
            // before the slot is given up.
            SweepFailed(sound->GetKey());
            slot.reset();
        }
    }
}

void AudioManager::SweepFailed(SoundKey key)
{
    for (int32_t i = 0; i < m_voices.Count(); ++i) {
        AudioVoice* voice = m_voices.At(i);
        if (voice->sound && voice->sound->GetKey() == key)
            AudioVoice::Stop(voice);
    }
}

// Takes one voice through its stages in order, so a voice may go from waiting to bound and on
// within one call. Answers false when the voice has been given back and must not be touched again.
bool AudioManager::UpdateVoice(AudioVoice& voice, float dt)
{
    const bool hasOutput = m_engine && m_engine->GetOutput() && m_engine->GetOutput()->GetMixer();

    // Delay.
    if (voice.delay >= 1 && !voice.held) {
        voice.delay -= 1;
        if (voice.delay == 0) {
            // A delay may run out before the sound has loaded; go then remembers that the voice is
            // due, and BindVoice starts it. The comparisons rely on the order of the state values.
            if (voice.state <= AudioVoice::kWaiting)
                voice.go = true;
            else if (voice.state == AudioVoice::kBound)
                AudioVoice::Start(&voice);
        }
    }

    // Waiting for the sound.
    if (voice.state == AudioVoice::kWaiting && voice.sound && voice.sound->IsReady())
        voice.state = AudioVoice::kBound;

    // Binding.
    if (voice.state == AudioVoice::kBound && !voice.channel && hasOutput)
        BindVoice(voice);

    // Playing.
    if ((voice.state == AudioVoice::kPlaying || voice.state == AudioVoice::kFadingOut) && voice.channel) {
        MixerChannel& channel = *voice.channel;
        const int32_t channelState = channel.state.load(std::memory_order_acquire);
        if (channelState == MixerChannel::kDropped || channelState == MixerChannel::kEnded) {
            voice.state = AudioVoice::kFinished;
        } else {
            if (voice.updateCallback)
                voice.updateCallback(&voice);
            channel.level.store(voice.level, std::memory_order_relaxed);
            if (voice.fadeTarget != voice.fadeVolume) {
                if (voice.fadeRemaining <= 0.0f) {
                    voice.fadeRemaining = 0.0f;
                    voice.fadeVolume = voice.fadeTarget;
                } else {
                    voice.fadeRemaining -= dt;
                    // A straight line from fadeStart to fadeTarget: fading from 1 to 0 over 0.6
                    // seconds, the volume is 0.75 after 0.15 seconds.
                    voice.fadeVolume = (voice.fadeTarget - voice.fadeStart) / voice.fadeDuration
                                           * (voice.fadeDuration - voice.fadeRemaining)
                                       + voice.fadeStart;
                }
            }
            channel.pan.store(voice.pan, std::memory_order_relaxed);
            channel.fadeVolume.store(voice.fadeVolume, std::memory_order_relaxed);
            // Only a voice on its way out ends at zero volume; one that begins a fade-in there
            // plays on.
            if (voice.fadeVolume <= 0.0f && voice.state == AudioVoice::kFadingOut)
                AudioVoice::Stop(&voice);
        }
    }

    // Finishing: only the manager's own voices; an emitter's stay until it hands them back.
    if (voice.owner == this
        && (voice.state == AudioVoice::kStopRequested || voice.state == AudioVoice::kFinished)) {
        FinishVoice(voice);
        return false;
    }

    // Plane check.
    if (voice.owner == this && voice.state >= AudioVoice::kWaiting && voice.state <= AudioVoice::kFadingOut
        && voice.plane != -1 && voice.plane != m_listenerPlane)
        AudioVoice::Stop(&voice);
    // The finishing step is already past, so a voice stopped by the plane check stays in the list
    // until a later update.
    return true;
}

// Claims a free channel, fills it in and starts the voice if it is already due. Needs an output
// with a mixer and a voice with a sound, which UpdateVoice has checked.
void AudioManager::BindVoice(AudioVoice& voice)
{
    // Without data the voice stays bound with no channel, so the next update tries again.
    const std::shared_ptr<SoundBufferList>& data = voice.sound->GetData();
    if (!data)
        return;
    Mixer& mixer = *m_engine->GetOutput()->GetMixer();
    MixerChannel* claimed = nullptr;
    {
        std::lock_guard lock(MixerLock());
        for (int32_t i = 0; i < Mixer::kChannelCount; ++i) {
            MixerChannel& channel = mixer.Channel(i);
            if (channel.state.load(std::memory_order_acquire) <= MixerChannel::kFree) {
                claimed = &channel;
                break;
            }
        }
        if (claimed) {
            claimed->effectiveVolume = 0.0f;
            // Claimed under the lock that guards the search, so the channel is no longer free to
            // others while it is being set up.
            claimed->state.store(MixerChannel::kClaimed, std::memory_order_release);
            claimed->group = mixer.FindGroup(voice.group);
            claimed->target = mixer.RootGroup();
        }
    }
    // With no channel free the voice is given up rather than queued for one.
    if (!claimed) {
        voice.channel = nullptr;
        voice.state = AudioVoice::kFinished;
        if (voice.go && voice.delay < 1 && !voice.held)
            AudioVoice::Start(&voice);
        return;
    }
    voice.channel = claimed;
    const SampleFormat& format = voice.sound->GetFormat();
    {
        std::lock_guard lock(MixerLock());
        claimed->buffers = data;
        // The channel keeps only the address, so the format has to outlive the channel's use of
        // it.
        claimed->format = &format;
        claimed->state.store(MixerChannel::kPrepared, std::memory_order_release);
        // Plain samples are read through a reader on the first buffer, while encoded ones go
        // through the channel's stream buffer; the rate is set below on whichever applies.
        if (!format.encoded && !data->empty())
            claimed->reader = std::make_shared<SampleBufferReader>((*data)[0]);
    }
    // Works out level and pan before they are copied, so a positional sound is not first mixed at
    // full volume and centred.
    if (voice.updateCallback)
        voice.updateCallback(&voice);
    {
        std::lock_guard lock(MixerLock());
        claimed->level.store(voice.level, std::memory_order_relaxed);
        claimed->loopCount = voice.repeats;
        claimed->fadeVolume.store(voice.fadeVolume, std::memory_order_relaxed);
        claimed->pan.store(voice.pan, std::memory_order_relaxed);
        claimed->groupId = voice.group;
        claimed->type = voice.type;
        if (format.encoded)
            claimed->streamBuffer->SetRateScale(uint32_t(voice.rate));
        else if (claimed->reader)
            claimed->reader->SetRateScale(uint32_t(voice.rate));
        // Music bound while a jingle plays starts held: the channel is only prepared here, and
        // would otherwise play over the jingle once started.
        if (voice.musicHeld)
            claimed->held = true;
    }
    if (voice.go && voice.delay < 1 && !voice.held)
        AudioVoice::Start(&voice);
}

// Clears what the manager tracks about the voice, then frees its channel and the voice. The
// channel has to go first, as it is reached through the voice.
void AudioManager::FinishVoice(AudioVoice& voice)
{
    if (voice.type == kTypeMusic) {
        // Music that ended unheard is not reported: a fade, level or group volume of 0 makes the
        // product 0, and StopMusic is then told not to notify. StopMusic clears m_musicVoice, so
        // the music is reported at most once.
        const float heard = voice.fadeVolume * voice.level * m_engine->GetGroupVolume(voice.group);
        if (&voice == m_musicVoice)
            StopMusic(heard > 0.0f, 0.0f);
    }
    if (voice.type == kTypeJingle && voice.sound && voice.sound->GetId() == m_jingleId) {
        m_jingleActive = false;
        if (m_jingleVoice && !(m_jingleVoice->channel && m_jingleVoice->state == AudioVoice::kFinished))
            m_jingleVoice->state = AudioVoice::kStopRequested;
        m_jingleVoice = nullptr;
        m_jingleId = -1;
        // The jingle is over, so the music it held goes on.
        HoldMusic(false);
    }
    if (&voice == m_jingleVoice)
        m_jingleVoice = nullptr;
    if (&voice == m_musicVoice)
        m_musicVoice = nullptr;
    if (voice.channel)
        ReleaseChannel(voice);
    m_voices.Release(&voice);
}

void AudioManager::ReleaseChannel(AudioVoice& voice)
{
    MixerChannel& channel = *voice.channel;
    // Held for the whole reset, so the mixer's side does not meet a half-cleared channel.
    std::lock_guard lock(MixerLock());
    if (channel.decoder)
        channel.decoder->SetSink(nullptr);
    // Reset gives the decoder slot back, drains the decoded queue and clears the stream buffer.
    channel.Reset();
    // The stream buffer stays with the channel, so the rate of this sound is taken off it before
    // the next one.
    channel.streamBuffer->SetRateScale(256);
    voice.channel = nullptr;
}

} // namespace hvn
