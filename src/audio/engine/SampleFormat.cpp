/*
 * Hands out references into one constant table of format descriptors, so buffers share entries and
 * nothing is allocated. Sample kinds are found by a computed index, the encoded and empty entries
 * by fixed ones, so the table's order must match both.
 */
#include "audio/engine/SampleFormat.h"

namespace hvn {
namespace {

constexpr int32_t kDescriptorCount = 12;

// Index 2 * (kind - 1) + interleaved for the sample kinds; then encoded, then none.
constexpr SampleFormat g_formats[kDescriptorCount] = {
    {SampleFormat::Signed8,    1, 0, 0, 0}, {SampleFormat::Signed8,    1, 0, 1, 0},
    {SampleFormat::Unsigned8,  1, 0, 0, 0}, {SampleFormat::Unsigned8,  1, 0, 1, 0},
    {SampleFormat::Signed16,   2, 1, 0, 0}, {SampleFormat::Signed16,   2, 1, 1, 0},
    {SampleFormat::Unsigned16, 2, 1, 0, 0}, {SampleFormat::Unsigned16, 2, 1, 1, 0},
    {SampleFormat::Float32,    4, 2, 0, 0}, {SampleFormat::Float32,    4, 2, 1, 0},
    {SampleFormat::Encoded,    1, 0, 0, 1},
    {SampleFormat::None,       0, 0, 0, 0},
};

} // namespace

const SampleFormat& SampleFormat::Of(Kind kind, bool interleaved)
{
    if (kind < Signed8 || kind > Float32)
        return NoFormat();
    // Signed16 (3) interleaved gives 2 * 2 + 1 = 5. None and Encoded would index outside the
    // sample entries, hence the check above.
    return g_formats[2 * (kind - 1) + (interleaved ? 1 : 0)];
}

const SampleFormat& SampleFormat::EncodedBytes()
{
    return g_formats[10];
}

const SampleFormat& SampleFormat::NoFormat()
{
    return g_formats[11];
}

const SampleFormat* SampleFormat::All(int32_t& count)
{
    count = kDescriptorCount;
    return g_formats;
}

} // namespace hvn
