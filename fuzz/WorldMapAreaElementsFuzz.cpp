// Decodes arbitrary bytes as a world map area's element list. Nothing may read outside the
// input; a refused list must leave the elements empty, and an accepted one holds exactly what its
// count said, in the packed position's ranges.
#include "vars/WorldMapAreaList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<WorldMapAreaElement> elements;
    const bool ok = DecodeWorldMapAreaElements(std::span<const uint8_t>(data, size), elements);
    if (!ok) {
        if (!elements.empty())
            std::abort();
        return 0;
    }
    const size_t count = size_t(data[0]) << 8 | data[1];
    if (size != 2 + count * 7 || elements.size() != count)
        std::abort();
    for (const WorldMapAreaElement& element : elements) {
        if (element.world.level < 0 || element.world.level > 3 || element.world.x < 0 || element.world.x > 0x3fff ||
            element.world.z < 0 || element.world.z > 0x3fff || element.elementId < 0 || element.elementId > 0xffff)
            std::abort();
    }
    return 0;
}
