/*
 * Changes a voice's state and sets up its fades. Only Start reaches into the mixer, through the
 * bound channel's atomics; the other calls just leave fields for the manager's update.
 */
#include "audio/AudioVoice.h"

#include "audio/Sound.h"
#include "audio/engine/MixerChannel.h"

namespace hvn {

AudioVoice::~AudioVoice()
{
    updateCallback = nullptr;
    sound.reset();
}

void AudioVoice::Start(AudioVoice* voice)
{
    if (!voice)
        return;
    // A voice that is stopping or finished keeps its state, so Start can't revive it.
    if (voice->state > kBound) {
        voice->go = true;
        return;
    }
    if (voice->state == kBound && voice->channel) {
        MixerChannel& channel = *voice->channel;
        // Plain stores the mix reads on its next pass: the count first, then the state.
        const int32_t channelState = channel.state.load(std::memory_order_acquire);
        if (channelState == MixerChannel::kPrepared) {
            channel.loopsLeft.store(channel.loopCount, std::memory_order_relaxed);
            channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
        } else if (channelState == MixerChannel::kDropped) {
            // Unlike a prepared channel, a dropped one keeps the loop count it had.
            channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
        }
        voice->state = kPlaying;
    }
    voice->go = true;
}

void AudioVoice::Stop(AudioVoice* voice)
{
    if (!voice)
        return;
    if (voice->channel && voice->state == kFinished)
        return;
    voice->state = kStopRequested;
}

void AudioVoice::BeginFade(float target, float seconds)
{
    // Starting from the present value avoids a jump: a fade interrupted at 0.4 continues from 0.4.
    fadeStart = fadeVolume;
    fadeTarget = target;
    fadeDuration = seconds;
    fadeRemaining = seconds;
}

} // namespace hvn
