#include "audio/engine/SdlAudioOutput.h"

#include "audio/engine/DecoderSlot.h"
#include "audio/engine/DeviceRingBuffers.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/VorbisStream.h"
#include "core/ThreadRegistry.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <dlfcn.h>

namespace hvn {
namespace {

// A mixed sample as a 16-bit one: truncated, and saturated at both ends.
int16_t ToSigned16(float sample)
{
    float scaled = sample * 32767.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;
    if (!(scaled == scaled))
        return 0; // not a number
    return int16_t(scaled);
}

// The ALSA library writes its own errors to standard error: on a machine without a sound card,
// SDL's probe of the default device leaves a screenful of them, which says nothing the one line
// below does not. The library is opened the way SDL opens it (by its soname, so both share the
// one loaded copy) and given a handler that drops them. Without the library there is nothing to
// quiet.
void DropSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

void QuietSoundLibrary()
{
    static const bool quieted = [] {
        using ErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetErrorHandler = int (*)(ErrorHandler);
        void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        auto set = reinterpret_cast<SetErrorHandler>(dlsym(library, "snd_lib_error_set_handler"));
        // The library stays loaded for the process: it keeps pointing at the handler.
        return set != nullptr && set(&DropSoundLibraryError) == 0;
    }();
    (void)quieted;
}

// Said once per process: every later attempt finds the same missing device.
std::atomic<bool> g_noDeviceReported { false };

void ReportNoDevice()
{
    if (!g_noDeviceReported.exchange(true, std::memory_order_relaxed))
        std::fprintf(stderr, "sound: no output device, sound off\n");
}

} // namespace

SdlAudioOutput::SdlAudioOutput(DecoderSlots slots)
    : MixerWorker(std::move(slots))
{
}

std::shared_ptr<SdlAudioOutput> SdlAudioOutput::Create(const AudioOutputConfig& config)
{
    DecoderSlots slots;
    for (auto& slot : slots) {
        auto stream = std::make_shared<VorbisStream>();
        if (!ThreadRegistry::Instance().StartThread("VorbisWorker", stream))
            stream.reset(); // such a slot holds no stream and sends nothing
        slot = std::make_unique<DecoderSlot>(std::move(stream));
    }
    DeviceRingBuffers::Instance().Make(uint32_t(config.deviceFrames), uint32_t(config.sampleRate));
    return std::shared_ptr<SdlAudioOutput>(new SdlAudioOutput(std::move(slots)));
}

SdlAudioOutput::~SdlAudioOutput()
{
    // The mixer thread goes first, so nothing delivers while the device closes.
    DestroyMixer();
    if (m_deviceId != 0)
        SDL_CloseAudioDevice(m_deviceId);
    m_deviceId = 0;
    if (m_audioInitialised)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlAudioOutput::Start(AudioEngine& engine, const AudioOutputConfig& config)
{
    if (m_deviceId != 0) {
        // Two devices must not drain the same ring buffers: keep the open one. Its callback is held
        // off while the buffers are cleared.
        SDL_LockAudioDevice(m_deviceId);
        (void)MixerWorker::Start(engine, config);
        SDL_UnlockAudioDevice(m_deviceId);
        m_started = true;
        m_state.store(kStateRunning, std::memory_order_release);
        return true;
    }
    (void)MixerWorker::Start(engine, config);
    QuietSoundLibrary();
    if (!m_audioInitialised) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            ReportNoDevice();
            m_started = false;
            return false;
        }
        m_audioInitialised = true;
    }
    SDL_AudioSpec desired{};
    desired.freq = config.sampleRate;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.silence = 0;
    desired.samples = Uint16(config.deviceFrames);
    desired.callback = &SdlAudioOutput::FillCallback;
    desired.userdata = this;
    SDL_AudioSpec obtained{};
    m_deviceId = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (m_deviceId != 0)
        Resume();
    else
        ReportNoDevice();
    m_started = m_deviceId != 0;
    if (m_started)
        m_state.store(kStateRunning, std::memory_order_release);
    return m_started;
}

void SdlAudioOutput::Pause()
{
    if (m_deviceId != 0)
        SDL_PauseAudioDevice(m_deviceId, 1);
}

void SdlAudioOutput::Resume()
{
    if (m_deviceId != 0)
        SDL_PauseAudioDevice(m_deviceId, 0);
}

void SdlAudioOutput::Deliver(float)
{
    if (State() != kStateRunning || !m_mixer)
        return;
    SampleBuffer* ring = DeviceRingBuffers::Instance().Buffer(m_writeIndex);
    if (!ring)
        return;
    // Not yet played by the device.
    if (ring->GetChannelCount() > 0 && ring->FilledBytes(0) != 0)
        return;
    ring->Clear();
    SampleBuffer& master = m_mixer->MasterBuffer();
    const uint32_t n = std::min({master.GetAvailableFrames(0), ring->GetFreeFrames(0),
                                 uint32_t(std::max(m_config.deviceFrames, 0))});
    const uint32_t channels = ring->GetChannelCount();
    int16_t* out = ring->GetInt16Plane(0).data;
    const uint32_t masterFrames = master.GetCapacityFrames();
    for (uint32_t c = 0; c < channels && out; ++c) {
        const uint32_t from = master.HasChannel(c) ? c : 0;
        const float* in = master.GetFloatPlane(from).data;
        uint32_t r = master.GetReadIndex(from);
        for (uint32_t i = 0; i < n; ++i) {
            out[i * channels + c] = ToSigned16(in[r]);
            if (++r == masterFrames)
                r = 0;
        }
    }
    // The whole ring goes to the device: frames past n are silence.
    ring->CommitWrite(ring->GetCapacityFrames());
    master.AdvanceRead(n, SampleBuffer::ZeroFirst::Yes);
    m_writeIndex = (m_writeIndex + 1) % DeviceRingBuffers::kCount;
}

void SdlAudioOutput::FillCallback(void*, uint8_t* destination, int length)
{
    if (length <= 0)
        return;
    DeviceRingBuffers& rings = DeviceRingBuffers::Instance();
    const int32_t index = rings.readIndex.load(std::memory_order_acquire);
    SampleBuffer* ring = rings.Buffer(index);
    const uint32_t frames = uint32_t(length) / 4;
    uint32_t n = 0;
    if (ring && ring->GetChannelCount() == 2) {
        n = std::min(frames, ring->GetAvailableFrames(0));
        if (n > 0) {
            std::memcpy(destination, ring->GetInt16Plane(0).data + ring->GetReadIndex(0), size_t(n) * 4);
            ring->AdvanceRead(n, SampleBuffer::ZeroFirst::No);
        }
    }
    std::memset(destination + size_t(n) * 4, 0, size_t(length) - size_t(n) * 4);
    // Moves on only from a ring it has drained. A ring found empty (the mixer was late) gives
    // silence and is waited for: skipping it would let the rings filled after it play before it,
    // and the sound would come out of order from then on.
    if (ring && n > 0 && ring->FilledBytes(0) < 2)
        rings.readIndex.store((index + 1) % DeviceRingBuffers::kCount, std::memory_order_release);
}

} // namespace hvn
