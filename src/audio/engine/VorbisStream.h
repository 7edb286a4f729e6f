#pragma once

#include "audio/engine/ResultSink.h"
#include "core/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct stb_vorbis;

namespace hvn {

class StreamMessage;
struct StreamInput;

// One Ogg Vorbis stream decoder on its own "VorbisWorker" thread, in push mode: its user opens a
// stream with the first compressed piece and appends the next ones; each decoded Vorbis frame
// comes back as a result message (kind 20), compressed bytes used without audio as kind 2.
// Results reach the installed sink on the main thread, and only those of the latest open.
//
// Everything but the sink and the current generation is touched only by the stream's own thread
// (or, for a stream that was never started, by the one thread that drives it).
class VorbisStream final : public WorkerThread {
public:
    // Decode period once a stream has been opened, in milliseconds.
    static constexpr int32_t kDecodePeriod = 4;
    // The most memory one decoder may use: a stereo stream needs well under a quarter of it.
    static constexpr size_t kDecoderMemoryBytes = 1024 * 1024;

    VorbisStream();
    ~VorbisStream() override;

    // Names the operating-system thread, then runs the worker loop. Stream thread.
    void Run() override;
    // Decodes every queued piece. Stream thread, every 4 ms once opened.
    void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) override;
    // Open (0) and append (10) messages. Stream thread.
    void OnMessage(PacketBuffer& message) override;
    // A result this stream posted. Main thread.
    void OnMainThreadMessage(PacketBuffer& message) override;

    // Decodes every queued piece and posts the results.
    void Decode();
    // Delivers a result to the sink when it belongs to the latest open. Main thread.
    void DeliverResult(PacketBuffer& message);

    [[nodiscard]] ResultSink& Sink() { return m_sink; }
    // The generation of the latest open sent to this stream. Set by the slot's user before the
    // open message goes; read on the main thread.
    void SetCurrentGeneration(uint32_t generation) { m_currentGeneration.store(generation, std::memory_order_release); }
    [[nodiscard]] uint32_t CurrentGeneration() const { return m_currentGeneration.load(std::memory_order_acquire); }

    // Sends results here instead of the thread registry: for a stream driven without its thread.
    void SetResultHook(std::function<void(std::shared_ptr<StreamMessage>)> hook) { m_resultHook = std::move(hook); }
    [[nodiscard]] bool HasDecoder() const { return m_decoder != nullptr; }
    [[nodiscard]] size_t QueuedPieces() const { return m_pieces.size(); }

private:
    // A copy of one message's bytes (kind byte included) and the read position in them.
    struct Piece {
        std::vector<uint8_t> bytes;
        uint64_t position;
    };

    void CloseDecoder();
    // Opens the decoder on a message's bytes and queues the rest of them; false without headers.
    bool OpenDecoder(const PacketBuffer& message, const StreamInput& input);
    [[nodiscard]] static bool StartsNewStream(const StreamInput& input);
    void Post(std::shared_ptr<StreamMessage> message);
    void PostConsumed();
    void PostFrames(int frames, int channels, float** output);

    int32_t m_pendingConsumed = 0;
    stb_vorbis* m_decoder = nullptr;
    std::vector<Piece> m_pieces;
    // The decoder's own memory, made at the first open and kept for the stream's life.
    std::vector<char> m_decoderMemory;
    uint32_t m_openGeneration = 0;
    // The end of the last piece was dropped: the next piece starts with a resynchronisation.
    bool m_resynchronise = false;
    ResultSink m_sink;
    std::atomic<uint32_t> m_currentGeneration{0};
    std::function<void(std::shared_ptr<StreamMessage>)> m_resultHook;
    bool m_named = false;
};

} // namespace hvn
