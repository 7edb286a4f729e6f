#include "audio/engine/DecoderSlot.h"

#include "audio/engine/SampleFormat.h"

#include <atomic>

namespace hvn {
namespace {

std::atomic<uint32_t> g_generation{0};

} // namespace

DecoderSlot::~DecoderSlot() = default;

const SampleFormat& DecoderSlot::GetFormat() const
{
    return SampleFormat::EncodedBytes();
}

uint32_t DecoderSlot::NextGeneration()
{
    uint32_t generation = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    // Skips 0 when the counter wraps.
    return generation != 0 ? generation : g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace hvn
