#pragma once

#include <cstdint>

namespace hvn {

// A static description of how samples are stored. Descriptors are built before the entry point and
// never freed; buffers point to one. Any thread.
struct SampleFormat {
    enum Kind : int32_t {
        None = 0,
        Signed8 = 1,
        Unsigned8 = 2,
        Signed16 = 3,
        Unsigned16 = 4,
        Float32 = 5,
        Encoded = 6,
    };

    int32_t id;
    int32_t bytesPerSample;
    // log2 of bytesPerSample: turns a byte position into a sample index.
    int32_t shift;
    // 1: every channel in one plane, the samples of a frame adjacent; 0: one plane per channel.
    uint8_t interleaved;
    // 1: the bytes are compressed stream data, not samples.
    uint8_t encoded;

    // The planar or interleaved descriptor of a sample kind (Signed8 to Float32).
    [[nodiscard]] static const SampleFormat& Of(Kind kind, bool interleaved);
    [[nodiscard]] static const SampleFormat& PlanarFloat() { return Of(Float32, false); }
    [[nodiscard]] static const SampleFormat& InterleavedSigned16() { return Of(Signed16, true); }
    // Compressed bytes: one byte per "sample", planar.
    [[nodiscard]] static const SampleFormat& EncodedBytes();
    // The format of an idle mixer channel: every field zero.
    [[nodiscard]] static const SampleFormat& NoFormat();
    // All twelve descriptors: the five sample kinds planar then interleaved, encoded, none.
    [[nodiscard]] static const SampleFormat* All(int32_t& count);
};

} // namespace hvn
