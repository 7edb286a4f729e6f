/*
 * Turns sound, jingle, music and mixer group messages into calls on the context's audio manager. A
 * handler with a body reads all its fields and tests the buffer for errors before it looks at the
 * manager, so a short body is an error even without audio. The three sound messages share
 * ReadSound and Play and differ in group, rate and what happens to the returned voice: two pass it
 * to ApplyStartRule, the tagged one leaves it held.
 */
#include "handlers/SoundMessages.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"
#include "core/PacketBuffer.h"
#include "handlers/WireFields.h"

namespace hvn {

namespace {

constexpr float kOrigin[3] = {0.0f, 0.0f, 0.0f};
// HandlePlaySound plays in this group and HandleStopSoundGroup stops it; the two must agree or the
// stop would miss those sounds.
constexpr int32_t kGroupSpeech = 8;
constexpr int32_t kPlainRate = 255;

// A delay makes the voice wait that many ticks; without one it starts at once.
void ApplyStartRule(AudioVoice* voice, int32_t delay)
{
    if (delay != 0) {
        voice->delay = delay;
        // A voice that waits on its delay must not also be held, so the hold is cleared here.
        voice->held = false;
    } else if (voice->delay <= 0 && !voice->held) {
        // Reached only if the voice itself has neither a delay nor a hold, so one that PlaySound
        // returned waiting is not started early.
        AudioVoice::Start(voice);
    }
}

// The fields common to the sound messages, in wire order; rate keeps its default when the message
// carries none.
struct SoundFields {
    int32_t id = 0;
    int32_t loops = 0;
    int32_t delay = 0;
    int32_t volume = 0;
    int32_t rate = kPlainRate;
};

// Reads 8 bytes, or 10 with the rate. It does not test for errors: the caller must do so before it
// uses the result.
SoundFields ReadSound(PacketBuffer& body, bool withRate)
{
    SoundFields fields;
    fields.id = body.ReadInt32BE();
    fields.loops = body.ReadU8();
    fields.delay = body.ReadU16();
    fields.volume = body.ReadU8();
    if (withRate)
        fields.rate = body.ReadU16();
    return fields;
}

// The delay is not handed to PlaySound, so the caller has to apply it to the returned voice, after
// testing that pointer for null.
AudioVoice* Play(AudioManager& audio, const SoundFields& fields, int32_t group)
{
    return audio.PlaySound(&audio, AudioManager::kTypeEffect, fields.id, fields.loops, fields.volume, group, 4, 0, 0,
                           kOrigin, -1, fields.rate, false);
}

} // namespace

HandlerStatus HandlePlaySound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const SoundFields fields = ReadSound(body, false);
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr) {
        if (AudioVoice* voice = Play(*context.audio, fields, kGroupSpeech))
            ApplyStartRule(voice, fields.delay);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlaySoundAtRate(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const SoundFields fields = ReadSound(body, true);
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr) {
        if (AudioVoice* voice = Play(*context.audio, fields, AudioManager::kGroupEffects))
            ApplyStartRule(voice, fields.delay);
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlayTaggedSound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const SoundFields fields = ReadSound(body, true);
    // The tag follows the rate on the wire, so it can only be read after ReadSound; the one error
    // test below covers both.
    const int32_t tag = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr) {
        if (AudioVoice* voice = Play(*context.audio, fields, AudioManager::kGroupEffects)) {
            // Stored even when 0 and without starting the voice, because the hold set next must
            // outlast the delay rule the other sounds use.
            voice->delay = fields.delay;
            voice->held = true;
            voice->tag = tag;
        }
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlayJingle(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = int32_t(WireFields::ReadU32InverseMixed(body));
    // The cast wraps the difference back into 0..255: wire byte 228 gives 100, and 127 gives 255.
    const int32_t volume = uint8_t(body.ReadU8() - 128);
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio != nullptr)
        context.audio->PlayJingle(id, volume);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlayMusic(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = int32_t(body.ReadU32LE());
    const int32_t volume = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio == nullptr)
        return HandlerStatus::Handled;
    // The id is read unsigned and cast, so wire value 0xFFFFFFFF arrives as -1 and takes the stop
    // branch.
    if (id < 0)
        context.audio->StopMusic(false, AudioManager::kMusicFadeSeconds);
    else
        context.audio->PlayMusic(id, volume, AudioManager::kGroupMusic);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePlayPositionalMusic(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint32_t packed = body.ReadU32LE();
    const int32_t id = int32_t(WireFields::ReadU32InverseMixed(body));
    const int32_t outer = uint8_t(body.ReadU8() - 128);
    const int32_t inner = body.ReadU8();
    const int32_t volume = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio == nullptr)
        return HandlerStatus::Handled;
    float at[3] = {0.0f, 0.0f, 0.0f};
    int32_t level = -1;
    // All bits set means no tile: the position stays at the origin and the level at -1, yet the
    // music is still requested. Otherwise tile x 3200 becomes 3200 * 512 = 1638400, and the height
    // at[1] stays 0.
    if (packed != 0xFFFFFFFFu) {
        at[0] = float(((packed >> 14) & 0x3FFF) * 512);
        at[2] = float((packed & 0x3FFF) * 512);
        level = int32_t((packed >> 28) & 3);
    }
    // The inner radius goes first here although the outer one comes first on the wire. Both are
    // scaled by 512 like the tile position, so a radius of 10 becomes 5120.
    context.audio->PlayPositionalMusic(id, volume, inner * 512, outer * 512, at, level);
    return HandlerStatus::Handled;
}

HandlerStatus HandlePreloadSound(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t id = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    // A negative id is skipped but still counts as handled.
    if (context.audio != nullptr && context.audio->IsConfigured() && id >= 0)
        (void)context.audio->GetOrLoadSound(id, true);
    return HandlerStatus::Handled;
}

HandlerStatus HandleStopMusic(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    // Passes true where the negative id in HandlePlayMusic passes false, which is the difference
    // between the two ways of stopping.
    if (context.audio != nullptr)
        context.audio->StopMusic(true, AudioManager::kMusicFadeSeconds);
    return HandlerStatus::Handled;
}

HandlerStatus HandleStopSoundGroup(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    if (context.audio != nullptr)
        context.audio->StopGroup(kGroupSpeech);
    return HandlerStatus::Handled;
}

HandlerStatus HandleAddMixerGroup(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t group = body.ReadU16();
    const int32_t parent = body.ReadU16();
    const int32_t volume = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.audio == nullptr || !context.audio->IsConfigured())
        return HandlerStatus::Handled;
    const std::shared_ptr<MixerWorker>& output = context.audio->Engine().GetOutput();
    // Both the output and its mixer may be absent, in which case no group is added. A volume of
    // 32768 becomes 0.5, and the largest, 65535, stays just under 1.
    if (output && output->GetMixer() != nullptr)
        output->GetMixer()->AddGroup(group, output->Config().sampleRate, parent, {}, float(volume) / 65536.0f);
    return HandlerStatus::Handled;
}

} // namespace hvn
