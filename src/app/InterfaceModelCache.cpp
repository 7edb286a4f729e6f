#include "app/InterfaceModelCache.h"

namespace hvn {

void InterfaceModelCache::Reset(Release release)
{
    // Swapping with empty vectors frees the storage; clear() would keep it.
    std::vector<int32_t>().swap(requestedIds);
    buildData.Free();
    currentIndex = -1;
    currentModel.Reset();
    currentData.Reset();
    if (release == Release::All)
        std::vector<SlotGroup>().swap(slotGroups);
}

} // namespace hvn
