#include "script/ScriptOpsAudio.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

constexpr float kOrigin[3] { 0.0f, 0.0f, 0.0f };
constexpr int32_t kAnyPlane = -1;
constexpr int32_t kFlatMode = 4;
constexpr int32_t kNormalRate = 256;
// The plain sound forms pass 255, a shade under normal speed, as their fixed rate.
constexpr int32_t kFixedRate = 255;
constexpr int32_t kFullVolume = 255;
// The flat sounds of the interface's own mixer group.
constexpr int32_t kFlatSoundGroup = 8;
constexpr float kGroupVolumeScale = 1.0f / 65536.0f;

// The audio manager while its output is configured; null otherwise.
AudioManager* ReadyAudio()
{
    AudioManager* audio = AudioManager::Instance();
    return audio != nullptr && audio->IsConfigured() ? audio : nullptr;
}

// A script's sound of `type` on the effects group from the manager itself, with the rule that
// decides when it starts: a delay waits (not held), no delay starts at once.
void PlayScriptSound(int32_t type, int32_t id, int32_t count, int32_t delay, int32_t volume, int32_t rate)
{
    AudioManager* audio = ReadyAudio();
    if (audio == nullptr)
        return;
    AudioVoice* voice = audio->PlaySound(audio, type, id, count, volume, AudioManager::kGroupEffects, kFlatMode, 0, 0,
                                         kOrigin, kAnyPlane, rate, false);
    if (voice == nullptr)
        return;
    if (delay != 0) {
        voice->delay = delay;
        voice->held = false;
    } else if (voice->delay <= 0 && !voice->held) {
        AudioVoice::Start(voice);
    }
}

// An interface sound: with a tag it waits, held, until a release by that tag; without one it
// follows the start rule of the other script sounds so that it is not left waiting for ever.
const ScriptStatus* PlayInterfaceSoundOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[6];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const int32_t tag = v[5];
    if (tag == -1) {
        PlayScriptSound(AudioManager::kTypeEffect, v[0], v[1], v[2], v[3], v[4]);
        return ScriptStatuses::Ok();
    }
    AudioManager* audio = ReadyAudio();
    if (audio == nullptr)
        return ScriptStatuses::Ok();
    AudioVoice* voice = audio->PlaySound(audio, AudioManager::kTypeEffect, v[0], v[1], v[3], AudioManager::kGroupEffects,
                                         kFlatMode, 0, 0, kOrigin, kAnyPlane, v[4], false);
    if (voice != nullptr) {
        voice->tag = tag;
        voice->delay = v[2];
        voice->held = true;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlaySoundOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[5];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    PlayScriptSound(AudioManager::kTypeScriptEffect, v[0], v[1], v[2], v[3], v[4]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlaySoundFixedRateOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    PlayScriptSound(AudioManager::kTypeScriptEffect, v[0], v[1], v[2], v[3], kFixedRate);
    return ScriptStatuses::Ok();
}

// The manager hands the jingle over itself: the same id changes nothing, a new one (or volume 0,
// which only ends the current jingle) releases the music it held.
const ScriptStatus* PlayJingleOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->PlayJingle(v[0], v[2]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlayJingleFullVolumeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->PlayJingle(v[0], kFullVolume);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlayMusicOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->PlayMusic(v[0], v[1], AudioManager::kGroupMusic);
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlayMusicFullVolumeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->PlayMusic(v[0], kFullVolume, AudioManager::kGroupMusic);
    return ScriptStatuses::Ok();
}

const ScriptStatus* StopMusicOp(KilnApp*, ScriptVMState&)
{
    if (AudioManager* audio = AudioManager::Instance())
        audio->StopMusic(true, AudioManager::kMusicFadeSeconds);
    return ScriptStatuses::Ok();
}

Mixer* MixerOf(AudioManager& audio)
{
    const std::shared_ptr<MixerWorker>& output = audio.Engine().GetOutput();
    return output ? output->GetMixer() : nullptr;
}

const ScriptStatus* AddMixerGroupOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    AudioManager* audio = AudioManager::Instance();
    Mixer* mixer = audio != nullptr ? MixerOf(*audio) : nullptr;
    if (mixer == nullptr || mixer->FindGroup(v[0]))
        return ScriptStatuses::Ok();
    mixer->AddGroup(v[0], audio->Engine().GetOutput()->Config().sampleRate, v[1], {},
                    float(v[2]) * kGroupVolumeScale);
    return ScriptStatuses::Ok();
}

const ScriptStatus* RandomPlaybackRateOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Only a rate that can vary draws a number, so the others leave the C library's sequence alone.
    constexpr int32_t kWidest = 700;
    if (v[0] > kWidest || v[1] > kWidest)
        return PushIntResult(state, kNormalRate);
    const float unit = float(std::rand()) / 2147483648.0f;
    return PushIntResult(state, ScriptOp::RandomPlaybackRate(v[0], v[1], unit));
}

// A flat sound: the same at any distance and on any plane.
const ScriptStatus* PlayFlatSound(int32_t id, int32_t count, int32_t hold, int32_t volume, int32_t group)
{
    AudioManager* audio = AudioManager::Instance();
    if (audio == nullptr)
        return ScriptStatuses::Ok();
    AudioVoice* voice = audio->PlayIfAudible(AudioManager::kTypeScriptEffect, id, count, volume, group, kFlatMode, 0,
                                             kOrigin, kAnyPlane, kFixedRate, hold);
    (void)voice;
    return ScriptStatuses::Ok();
}

const ScriptStatus* PlayFlatSoundOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[4];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PlayFlatSound(v[0], v[1], v[2], v[3], kFlatSoundGroup);
}

const ScriptStatus* PlayFlatSoundFullOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[3];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PlayFlatSound(v[0], v[1], v[2], kFullVolume, AudioManager::kGroupEffects);
}

const ScriptStatus* StopSoundsByTagOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->FadeOutByTag(v[0]);
    return ScriptStatuses::Ok();
}

const ScriptStatus* ReleaseSoundsByTagOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    if (AudioManager* audio = AudioManager::Instance())
        audio->ReleaseByTag(v[0]);
    return ScriptStatuses::Ok();
}

// The group with the id, else the root group that stands for every group.
const ScriptStatus* SetGroupVolumeOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    AudioManager* audio = AudioManager::Instance();
    Mixer* mixer = audio != nullptr ? MixerOf(*audio) : nullptr;
    if (mixer == nullptr)
        return ScriptStatuses::Ok();
    std::shared_ptr<MixerGroup> group = mixer->FindGroup(v[0]);
    if (!group)
        group = mixer->RootGroup();
    if (group)
        group->SetUserVolume(std::clamp(float(v[1]) * kGroupVolumeScale, 0.0f, 1.0f));
    return ScriptStatuses::Ok();
}

// clang-format off
constexpr ScriptOp::OpBinding kAudioBindings[] = {
    { 1363, PlayInterfaceSoundOp },  { 1040, PlaySoundOp },
    { 814, PlaySoundOp },            { 1691, PlaySoundFixedRateOp },
    { 1746, PlaySoundFixedRateOp },  { 653, PlayJingleOp },
    { 1171, PlayJingleFullVolumeOp },{ 354, PlayMusicOp },
    { 1468, PlayMusicFullVolumeOp }, { 1387, StopMusicOp },
    { 1625, AddMixerGroupOp },       { 376, RandomPlaybackRateOp },
    { 1235, PlayFlatSoundOp },       { 753, PlayFlatSoundFullOp },
    { 13, StopSoundsByTagOp },       { 946, ReleaseSoundsByTagOp },
    { 83, SetGroupVolumeOp },
};
// clang-format on

} // namespace

namespace ScriptOp {

int32_t RandomPlaybackRate(int32_t down, int32_t up, float unit)
{
    const float exponent = (float(down + up) * unit + 800.0f - float(down)) * 0.01f;
    return int32_t(std::exp2(exponent) + 0.5f);
}

void RegisterAudioOps(ScriptOpTable::Table& table)
{
    BindOps(table, kAudioBindings);
}

} // namespace ScriptOp

} // namespace hvn
