#pragma once

#include "audio/AudioVoice.h"

#include <array>
#include <cstdint>
#include <optional>

namespace hvn {

// The 64 voice records in one block, with an index array listing those in use in its first
// `Count()` entries and a reverse array giving each record's place in it. Taking a voice uses the
// record index[count]; releasing one moves the last listed record into its place (swap-remove).
// Nothing is stolen: when all 64 are in use, Take fails. Never allocates. Main thread.
class AudioVoicePool {
public:
    static constexpr int32_t kCapacity = 64;

    AudioVoicePool();
    ~AudioVoicePool();
    AudioVoicePool(const AudioVoicePool&) = delete;
    AudioVoicePool& operator=(const AudioVoicePool&) = delete;

    // A fresh voice, or null when all are in use.
    [[nodiscard]] AudioVoice* Take();
    // Destroys the voice and frees its record; the last listed voice takes its place in the list.
    void Release(AudioVoice* voice);
    // Destroys every voice in use and lists the records as 0..63 again.
    void Clear();

    [[nodiscard]] int32_t Count() const { return m_count; }
    [[nodiscard]] int32_t Capacity() const { return kCapacity; }
    // The voice listed at a position below Count().
    [[nodiscard]] AudioVoice* At(int32_t position) { return &*m_records[size_t(m_index[size_t(position)])]; }
    // The record number of a voice of this pool.
    [[nodiscard]] int32_t RecordOf(const AudioVoice* voice) const;
    [[nodiscard]] bool Owns(const AudioVoice* voice) const;

private:
    std::array<std::optional<AudioVoice>, kCapacity> m_records;
    std::array<int32_t, kCapacity> m_index;
    std::array<int32_t, kCapacity> m_reverse;
    int32_t m_count = 0;
};

} // namespace hvn
