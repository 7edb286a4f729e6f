// Decodes arbitrary bytes as a square's light file. Nothing may read outside the input; a refused
// file must leave the list empty, and every accepted light has a radius of at most 10 tiles and
// a footprint that fits its mask.
#include "scene/PointLight.h"
#include "scene/square/SquareLights.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LightRecordList list;
    const bool ok = SquareLights::DecodeBytes(list, data, size);
    if (!ok && !list.empty())
        std::abort();
    for (const auto& light : list) {
        if (light->radius > 10 * 512 + 256 || light->footprintSize > PointLightRecord::kMaxFootprint)
            std::abort();
        FootprintMask mask;
        if (!mask.Fill(*light))
            std::abort();
    }
    return 0;
}
