// Decoding a 60-second stereo Ogg Vorbis file (made by tools/sound_fixtures.py with oggenc) with
// the stream decoder, results encoded as messages, against a plain loop of stb_vorbis's push-API
// decode call over the same bytes. Then the device side: the callback's allocations over one
// second of requests (printed; expected 0), beside a plain copy of the same bytes.

#include "BenchRatio.h"

#include "audio/engine/DecoderMessages.h"
#include "audio/engine/DeviceRingBuffers.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SdlAudioOutput.h"
#include "audio/engine/StreamMessagePool.h"
#include "audio/engine/VorbisStream.h"
#include "core/Allocator.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The bytes sit in a function-local static, so the file is built and read once, on the first call,
// and both decoders get the same buffer. Each benchmark calls this before its loop, which keeps
// the disk work out of the timing.
const std::vector<uint8_t>& LongFile()
{
    static const std::vector<uint8_t> bytes = [] {
        std::string folder = std::string(KILN_BINARY_DIR) + "/bench-sounds";
        std::string path = folder + "/long.ogg";
        // A file left by an earlier run is used as it is; the Python tool runs only when none can
        // be opened.
        if (!std::ifstream(path)) {
            std::string command = "python3 " + std::string(KILN_SOURCE_DIR) + "/tools/sound_fixtures.py build " + folder
                                  + " --long 60 > /dev/null";
            // A failed build is only reported. If there is then no file to open, the read below
            // yields an empty vector instead of stopping the run.
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "could not build %s\n", path.c_str());
        }
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void StreamDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& file = LongFile();
    for (auto _ : state) {
        // A new stream for each iteration makes every pass open the file from its start.
        hvn::VorbisStream stream;
        uint64_t frames = 0;
        // The hook is set before any input is handed over, so no result can come out uncounted.
        // Each result is rewound before it is read, and anything that is not a FramesResult is
        // ignored by the count.
        stream.SetResultHook([&](std::shared_ptr<hvn::StreamMessage> message) {
            message->SetPosition(0);
            hvn::FramesResult result;
            if (hvn::PeekMessageKind(*message) == hvn::FramesResult::kKind && result.Decode(*message))
                frames += result.frames;
        });
        auto message = hvn::StreamMessagePool::Inputs().Take(hvn::StreamInput::EncodedSize(file.size()));
        hvn::StreamInput{hvn::StreamInput::kOpen, file.data(), file.size()}.Encode(*message);
        // OnMessage reads from the current position, so the message is rewound after encoding has
        // filled it.
        message->SetPosition(0);
        stream.OnMessage(*message);
        // Input and decoding are both driven from this thread: the open message goes in first,
        // then Decode works on it. No thread hand-over is part of the measured time.
        stream.Decode();
        benchmark::DoNotOptimize(frames);
    }
}

void PlainPushDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& file = LongFile();
    for (auto _ : state) {
        int used = 0;
        int error = 0;
        // The whole file is offered at once, so the headers can't be cut short by a small first
        // block. used returns how many bytes they took, and decoding continues from there; a null
        // decoder skips the loop.
        stb_vorbis* decoder = stb_vorbis_open_pushdata(file.data(), int(file.size()), &used, &error, nullptr);
        size_t position = size_t(used);
        uint64_t frames = 0;
        float sum = 0;
        while (decoder && position < file.size()) {
            int channels = 0;
            int samples = 0;
            float** output = nullptr;
            // The return value is the number of bytes consumed. Zero means the decoder wants more
            // data, and as it already has all that remains, the loop ends there.
            int step = stb_vorbis_decode_frame_pushdata(decoder, file.data() + position, int(file.size() - position),
                                                        &channels, &output, &samples);
            if (step <= 0)
                break;
            position += size_t(step);
            frames += uint64_t(samples);
            // A step can consume bytes and still give no samples, as the first audio frame does,
            // so output is read only when samples is above zero.
            if (samples > 0)
                sum += output[0][0];
        }
        if (decoder)
            stb_vorbis_close(decoder);
        benchmark::DoNotOptimize(frames);
        benchmark::DoNotOptimize(sum);
    }
}

// One second of device requests (44,100 frames in 1024-frame requests), each ring refilled as the
// mixer thread would, through the output's callback.
void CallbackSecond(benchmark::State& state)
{
    hvn::DeviceRingBuffers::Instance().Make(1024, 44100);
    // One request is 4096 bytes, which for 1024 frames means 4 bytes per frame.
    std::vector<uint8_t> out(4096);
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The count is taken around the requests alone, so the set-up above is left out. The
        // differences add up over the iterations, which makes the reported counter a total for the
        // run.
        uint64_t before = hvn::SystemAllocator::AllocationCount();
        // 44100 / 1024 is 43 in integer division, so the extra one gives 44 requests, or 45,056
        // frames: the first whole number of requests to cover a second.
        for (int request = 0; request < 44100 / 1024 + 1; ++request) {
            // The ring is looked up again for every request, so the refill goes to the one
            // readIndex names at that moment. Relaxed order is enough here because the refill and
            // the callback run on the same thread.
            hvn::SampleBuffer* ring = hvn::DeviceRingBuffers::Instance().Buffer(
                hvn::DeviceRingBuffers::Instance().readIndex.load(std::memory_order_relaxed));
            // Only an empty ring is refilled, and the commit marks its full capacity as written
            // without producing samples, so no mixing cost enters the figure.
            if (ring->FilledBytes(0) == 0)
                ring->CommitWrite(ring->GetCapacityFrames());
            hvn::SdlAudioOutput::FillCallback(nullptr, out.data(), int(out.size()));
        }
        allocations += hvn::SystemAllocator::AllocationCount() - before;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = double(allocations);
}

void PlainCopySecond(benchmark::State& state)
{
    std::vector<uint8_t> ring(4096), out(4096);
    for (auto _ : state) {
        // The same 44 requests as in CallbackSecond, so the two times cover equal amounts of data.
        for (int request = 0; request < 44100 / 1024 + 1; ++request) {
            std::memcpy(out.data(), ring.data(), out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("VorbisDecode60s", StreamDecode, PlainPushDecode);
    hvn::bench::RegisterPair("DeviceCallbackOneSecond", CallbackSecond, PlainCopySecond);
    return hvn::bench::RunPairs(argc, argv);
}
