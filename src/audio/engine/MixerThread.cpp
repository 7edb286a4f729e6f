#include "audio/engine/MixerThread.h"

#include "audio/engine/AudioEngine.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"

#include <mutex>

#include <pthread.h>

namespace hvn {

MixerThread::MixerThread(AudioEngine* engine)
    : m_engine(engine)
{
    SetPeriod(kPeriodMilliseconds);
    SetPriority(1);
}

std::shared_ptr<WorkerThread> MixerThread::Create() { return std::make_shared<MixerThread>(); }

void MixerThread::Run()
{
    if (!m_named) {
        m_named = true;
        pthread_setname_np(pthread_self(), "MixerWorker");
    }
    WorkerThread::Run();
}

void MixerThread::OnUpdate(uint64_t, float elapsedSeconds)
{
    m_updates.fetch_add(1, std::memory_order_relaxed);
    if (!m_engine)
        return;
    std::lock_guard lock(AudioOutputLock());
    MixerWorker* output = m_engine->GetOutput().get();
    if (!output || !output->GetMixer() || output->State() != MixerWorker::kStateRunning)
        return;
    Mixer& mixer = *output->GetMixer();
    // Only the current output's own thread mixes it: a replaced output's thread, still ending,
    // must not mix the new one a second time.
    if (mixer.Thread().get() != this)
        return;
    mixer.Mix(elapsedSeconds);
    mixer.PollVolumeSources();
    output->Deliver(elapsedSeconds);
}

} // namespace hvn
