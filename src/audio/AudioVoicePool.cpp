/*
 * Keeps the index and reverse arrays as inverse permutations of 0 to 63, so a record is in use
 * exactly when its reverse entry is below the count. Records don't move, so a voice's pointer
 * holds until its release.
 */
#include "audio/AudioVoicePool.h"

#include "core/Assertions.h"

namespace hvn {

AudioVoicePool::AudioVoicePool()
{
    for (int32_t i = 0; i < kCapacity; ++i) {
        m_index[size_t(i)] = i;
        m_reverse[size_t(i)] = i;
    }
}

AudioVoicePool::~AudioVoicePool()
{
    Clear();
}

AudioVoice* AudioVoicePool::Take()
{
    if (m_count >= kCapacity)
        return nullptr;
    const int32_t record = m_index[size_t(m_count)];
    m_count += 1;
    return &m_records[size_t(record)].emplace();
}

int32_t AudioVoicePool::RecordOf(const AudioVoice* voice) const
{
    for (int32_t i = 0; i < kCapacity; ++i) {
        // Compares addresses without reading through the given pointer, so a stale or null one is
        // fine here.
        if (m_records[size_t(i)] && &*m_records[size_t(i)] == voice)
            return i;
    }
    return -1;
}

bool AudioVoicePool::Owns(const AudioVoice* voice) const
{
    const int32_t record = RecordOf(voice);
    return record >= 0 && m_reverse[size_t(record)] < m_count;
}

void AudioVoicePool::Release(AudioVoice* voice)
{
    const int32_t record = RecordOf(voice);
    // Releasing a voice that is not in use would list a free record as busy.
    KILN_VERIFY(record >= 0 && m_reverse[size_t(record)] < m_count);
    // With records 0, 1, 2 listed, releasing 0 moves 2 to the front: the list becomes 2, 1, and
    // the next Take reuses 0. Releasing the last listed voice rewrites the same entries unchanged.
    const int32_t position = m_reverse[size_t(record)];
    const int32_t last = m_count - 1;
    const int32_t lastRecord = m_index[size_t(last)];
    m_index[size_t(position)] = lastRecord;
    m_reverse[size_t(lastRecord)] = position;
    m_index[size_t(last)] = record;
    m_reverse[size_t(record)] = last;
    m_count = last;
    m_records[size_t(record)].reset();
}

void AudioVoicePool::Clear()
{
    for (auto& record : m_records)
        record.reset();
    for (int32_t i = 0; i < kCapacity; ++i) {
        m_index[size_t(i)] = i;
        m_reverse[size_t(i)] = i;
    }
    m_count = 0;
}

} // namespace hvn
