#pragma once

#include "archive/DataBlock.h"
#include "audio/SoundKey.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class AudioEngine;
class DecoderSlot;
class MixerWorker;
class PacketBuffer;
class SampleBuffer;
class SoundArchive;
struct SampleFormat;

using SoundBufferList = std::vector<std::shared_ptr<SampleBuffer>>;

// The data of one sound effect or music track as the mixer plays it, with the loading that makes
// it. A whole sound (archive 14) is decoded once by one of the output's stream decoders into float
// samples; a streamed sound (archive 40) is kept as its encoded parts, which a mixer channel
// decodes while it plays. Held through shared references by the cache, the pending list and the
// voices that play it.
//
// Main thread; the buffer list is shared with mixer channels, and parts are appended to it under
// MixerLock.
class Sound {
public:
    // Loading states.
    static constexpr int32_t kFetching = 0;
    static constexpr int32_t kDecoding = 1;
    static constexpr int32_t kNotFound = 2;
    static constexpr int32_t kBadData = 3;
    static constexpr int32_t kReady = 4;

    // A whole sound may start once this many frames are decoded.
    static constexpr uint32_t kPlayableFrames = 14336;

    Sound(bool streamed, AudioEngine* engine, SoundArchive* source, int32_t id);
    virtual ~Sound();
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;

    // Moves the loading on: fetches the file (or the next part), starts or finishes the decode.
    virtual void Poll();
    // State 4, or a streamed sound with more than two parts loaded.
    [[nodiscard]] virtual bool IsReady() const;
    // Not found or bad data.
    [[nodiscard]] virtual bool HasFailed() const;
    // The buffer list once ready; else an empty reference.
    [[nodiscard]] virtual const std::shared_ptr<SoundBufferList>& GetData() const;
    // Bytes of the buffers; for a streamed sound still loading, an estimate for all its parts.
    [[nodiscard]] virtual uint32_t GetMemorySize() const;
    // Float planar (whole), encoded (streamed), or no format before the file arrives.
    [[nodiscard]] virtual const SampleFormat& GetFormat() const;
    [[nodiscard]] virtual uint32_t GetByteSize() const { return GetMemorySize(); }
    [[nodiscard]] virtual int32_t GetId() const { return m_id; }
    [[nodiscard]] virtual SoundKey GetKey() const { return MakeSoundKey(m_id, m_streamed != 0); }

    // A stream decoder's result for a whole sound: consumed bytes (kind 2) and decoded frames
    // (kind 20); only results of this sound's open count. Main thread.
    void OnDecoderMessage(uint32_t generation, PacketBuffer& message);

    [[nodiscard]] int32_t State() const { return m_state; }
    [[nodiscard]] bool IsStreamed() const { return m_streamed != 0; }
    [[nodiscard]] int32_t PartCount() const { return m_partCount; }
    [[nodiscard]] bool HoldsDecoder() const { return m_decoder != nullptr; }

private:
    void PollWhole();
    void PollStreamedPart();
    void FinishDecode();
    void ReleaseDecoder();

    uint8_t m_streamed;
    AudioEngine* m_engine;
    int32_t m_state = kFetching;
    std::shared_ptr<SoundBufferList> m_buffers;
    const SampleFormat* m_format;
    SoundArchive* m_source;
    int32_t m_id;
    int64_t m_inputTotal = 0;
    size_t m_dataOffset = 0;
    DecoderSlot* m_decoder = nullptr;
    // The output that lent the slot; the slot goes away with it.
    std::weak_ptr<MixerWorker> m_decoderOwner;
    uint32_t m_decoderGeneration = 0;
    // The file being decoded, kept until the decode ends.
    DataBlockRef m_file;
    std::atomic<int64_t> m_inputConsumed{0};
    int32_t m_partCount = 0;
    int32_t m_partsLoaded = 0;
    std::shared_ptr<std::vector<uint32_t>> m_partIds;
    bool m_allPartsFetched = false;
};

} // namespace hvn
