#include "console/ErrorExtraData.h"

#include "console/HeapUsageSampler.h"

namespace hvn {
namespace {

void U8(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}

void U16(std::vector<uint8_t>& out, uint32_t v)
{
    U8(out, v >> 8);
    U8(out, v);
}

void U32(std::vector<uint8_t>& out, uint32_t v)
{
    U16(out, v >> 16);
    U16(out, v);
}

// 0..127 as one byte, 128..32767 as 16 bits with the top bit set; larger values have no form
// and are left out.
void Smart(std::vector<uint8_t>& out, int64_t v)
{
    if (v >= 0 && v < 128)
        U8(out, static_cast<uint32_t>(v));
    else if (v >= 128 && v < 32768)
        U16(out, static_cast<uint32_t>(v) + 0x8000);
}

} // namespace

void WriteErrorExtraData(const ErrorExtraState& state, std::vector<uint8_t>& out)
{
    out.clear();
    out.reserve(256);
    U8(out, state.sceneArea ? 1 : 0);
    if (state.sceneArea) {
        const ErrorExtraState::Area& area = *state.sceneArea;
        U16(out, static_cast<uint32_t>(area.firstX));
        U16(out, static_cast<uint32_t>(area.firstZ));
        Smart(out, int64_t(area.lastX) - area.firstX + 1);
        Smart(out, int64_t(area.lastZ) - area.firstZ + 1);
    }
    U8(out, state.position ? 1 : 0);
    if (state.position) {
        const ErrorExtraState::Position& p = *state.position;
        uint32_t x = static_cast<uint32_t>(static_cast<int64_t>(p.worldX / 512));
        uint32_t z = static_cast<uint32_t>(static_cast<int64_t>(p.worldZ / 512));
        U32(out, (static_cast<uint32_t>(p.level) << 28) + (x << 14) + z);
    }
    U8(out, 1); // a value the service expects
    U8(out, state.antialiasing ? 1 : 0);
    U8(out, state.windowMode);
    U16(out, state.viewWidth);
    U16(out, state.viewHeight);
    U8(out, 1); // two values the service expects
    U8(out, 1);
    U8(out, state.reflections ? 1 : 0);
    U8(out, 1); // a value the service expects
    U8(out, state.bloom ? 1 : 0);
    U16(out, state.heapMiB);
    U8(out, state.appMode);
    U16(out, state.memoryMiB);
    out.insert(out.end(), state.clientToken.begin(), state.clientToken.end());
    U8(out, 0);
}

uint16_t HeapMiB()
{
    // What the allocator holds from the system, as the sampler last read it: the report's
    // snapshot is refreshed every tick, too often to walk the heap's arenas each time.
    return static_cast<uint16_t>(HeapUsageSampler::Process().HeldBytes() >> 20);
}

} // namespace hvn
