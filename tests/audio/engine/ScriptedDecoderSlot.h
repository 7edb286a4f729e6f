#pragma once
// A decoder slot that decodes nothing: it records what its user sends and lets a test deliver
// results to the installed sink, as the real slot's result delivery does on the main thread.

#include "audio/engine/DecoderMessages.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/ResultSink.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn::test {

class ScriptedDecoderSlot final : public DecoderSlot {
public:
    ScriptedDecoderSlot()
        : DecoderSlot(nullptr)
    {
    }

    struct Sent {
        uint8_t kind;
        size_t length;
        uint32_t generation;
    };

    uint32_t Open(const uint8_t* data, size_t, size_t length) override
    {
        if (!data || length == 0)
            return 0;
        std::lock_guard lock(m_lock);
        m_generation = NextGeneration();
        m_sent.push_back({StreamInput::kOpen, length, m_generation});
        return m_generation;
    }
    void Append(const uint8_t* data, size_t, size_t length) override
    {
        if (!data || length == 0)
            return;
        std::lock_guard lock(m_lock);
        m_sent.push_back({StreamInput::kAppend, length, m_generation});
    }
    void SetSink(DecoderSink sink) override
    {
        if (beforeSetSink)
            beforeSetSink();
        m_sink.Set(std::move(sink));
    }

    // Runs on the installing thread just before a sink is installed.
    std::function<void()> beforeSetSink;

    // Delivers a result of the current open (or of the given generation).
    bool Deliver(PacketBuffer& message) { return m_sink.Deliver(Generation(), message); }
    bool DeliverAs(uint32_t generation, PacketBuffer& message) { return m_sink.Deliver(generation, message); }

    [[nodiscard]] std::vector<Sent> SentMessages()
    {
        std::lock_guard lock(m_lock);
        return m_sent;
    }
    [[nodiscard]] uint32_t Generation()
    {
        std::lock_guard lock(m_lock);
        return m_generation;
    }
    [[nodiscard]] bool HasSink() { return m_sink.IsSet(); }

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
    uint32_t m_generation = 0;
    ResultSink m_sink;
};

// An output whose six slots are scripted.
class ScriptedOutput final : public MixerWorker {
public:
    ScriptedOutput()
        : MixerWorker(MakeSlots())
    {
    }
    [[nodiscard]] ScriptedDecoderSlot& Scripted(int32_t index) { return static_cast<ScriptedDecoderSlot&>(*Slot(index)); }

private:
    static DecoderSlots MakeSlots()
    {
        DecoderSlots slots;
        for (auto& slot : slots)
            slot = std::make_unique<ScriptedDecoderSlot>();
        return slots;
    }
};

// A kind 2 result.
inline std::unique_ptr<PacketBuffer> ConsumedMessage(uint32_t consumed)
{
    auto message = std::make_unique<PacketBuffer>(ConsumedResult::kSize, ByteArray::Storage::Heap);
    ConsumedResult{consumed}.Encode(*message);
    return message;
}

// A kind 20 result whose channel c carries value(c, frame).
template<typename Value>
std::unique_ptr<PacketBuffer> FramesMessage(uint32_t consumed, uint32_t frames, uint32_t channels, uint32_t rate,
                                            Value value)
{
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    std::vector<const float*> pointers;
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t j = 0; j < frames; ++j)
            planes[c][j] = value(c, j);
        pointers.push_back(planes[c].data());
    }
    auto message = std::make_unique<PacketBuffer>(FramesResult::EncodedSize(frames, channels), ByteArray::Storage::Heap);
    FramesResult result;
    result.bytesConsumed = consumed;
    result.frames = frames;
    result.channels = uint8_t(channels);
    result.sampleRate = rate;
    result.Encode(*message, pointers.data());
    return message;
}

} // namespace hvn::test
