/*
 * Runs the lifetime of an output's mixer and shares out its decoder slots. Start makes the mixer
 * and its thread once, then clears the buffers under the output lock that each mixing tick also
 * takes, and Stop changes the state under that same lock. Slots are claimed and released without a
 * lock, through one atomic flag per slot and a separate count.
 */
#include "audio/engine/MixerWorker.h"

#include "audio/engine/DecoderSlot.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/DeviceRingBuffers.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerThread.h"
#include "audio/engine/SampleBuffer.h"
#include "core/ThreadRegistry.h"

#include <mutex>

namespace hvn {

MixerWorker::MixerWorker(DecoderSlots slots)
    : m_decoderSlots(std::move(slots))
{
    for (auto& busy : m_slotBusy)
        busy.store(0, std::memory_order_relaxed);
}

MixerWorker::~MixerWorker()
{
    // Members end in reverse order of declaration, which would destroy the slots before the mixer.
    // This call makes the mixer go first, while the slots its channels may point to still exist.
    DestroyMixer();
    // The last slot first.
    for (int32_t i = kDecoderSlotCount - 1; i >= 0; --i)
        m_decoderSlots[size_t(i)].reset();
}

void MixerWorker::DestroyMixer()
{
    DetachSinks();
    m_mixer.reset();
}

bool MixerWorker::Start(AudioEngine& engine, const AudioOutputConfig& config)
{
    m_config = config;
    if (!m_mixer) {
        CreateMixer(config);
        auto thread = std::make_shared<MixerThread>(&engine);
        // The new thread may tick before SetThread below has run. MixerThread::OnUpdate then finds
        // that it is not the mixer's thread and returns without mixing.
        if (ThreadRegistry::Instance().StartThread("MixerWorker", thread)) {
            // The thread reads this under the output lock on its ticks.
            std::lock_guard lock(AudioOutputLock());
            m_mixer->SetThread(std::move(thread));
        }
    }
    std::lock_guard lock(AudioOutputLock());
    // On a repeated Start the mixer thread may already be ticking, and SampleBuffer::Clear needs
    // the buffers to itself, hence the lock.
    m_mixer->MasterBuffer().Clear();
    DeviceRingBuffers& rings = DeviceRingBuffers::Instance();
    for (int32_t i = 0; i < DeviceRingBuffers::kCount; ++i) {
        if (SampleBuffer* ring = rings.Buffer(i))
            ring->Clear();
    }
    return true;
}

void MixerWorker::Stop()
{
    std::lock_guard lock(AudioOutputLock());
    m_state.store(kStateStopped, std::memory_order_release);
    m_writeIndex = 0;
    DeviceRingBuffers::Instance().readIndex.store(0, std::memory_order_release);
}

void MixerWorker::DetachSinks()
{
    for (auto& slot : m_decoderSlots) {
        if (slot)
            slot->SetSink(nullptr);
    }
}

DecoderSlot* MixerWorker::AcquireDecoder()
{
    for (int32_t i = 0; i < kDecoderSlotCount; ++i) {
        uint8_t expected = 0;
        // The strong form does not fail spuriously, so a slot is passed over only if it was seen
        // claimed. With slots 0 and 1 busy, the caller gets slot 2.
        if (m_slotBusy[size_t(i)].compare_exchange_strong(expected, 1, std::memory_order_acq_rel,
                                                            std::memory_order_relaxed)) {
            m_busyCount.fetch_add(1, std::memory_order_acq_rel);
            return m_decoderSlots[size_t(i)].get();
        }
    }
    return nullptr;
}

void MixerWorker::ReleaseDecoder(DecoderSlot* slot)
{
    for (int32_t i = 0; i < kDecoderSlotCount; ++i) {
        // An empty array entry compares equal to a null slot; the second test keeps a null release
        // from clearing that entry's flag.
        if (m_decoderSlots[size_t(i)].get() == slot && slot) {
            // A sequentially consistent exchange is the full barrier: everything the user did with
            // the slot happens before the next claim sees it free. A slot released twice is
            // counted once.
            uint8_t was = m_slotBusy[size_t(i)].exchange(0, std::memory_order_seq_cst);
            if (was != 0)
                m_busyCount.fetch_sub(1, std::memory_order_acq_rel);
            return;
        }
    }
}

int32_t MixerWorker::GetBusyDecoderCount() const
{
    // Claim and release change the flag first and the count after it, so a concurrent reader may
    // briefly see the old number.
    return m_busyCount.load(std::memory_order_acquire);
}

void MixerWorker::CreateMixer(const AudioOutputConfig& config)
{
    m_config = config;
    if (!m_mixer)
        m_mixer = std::make_unique<Mixer>(*this, config);
}

} // namespace hvn
