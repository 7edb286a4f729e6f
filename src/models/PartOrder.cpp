/*
 * Lists a model's parts by ascending sort key, refilling every item on each build so that changed
 * draw ranges are picked up.
 */
#include "models/PartOrder.h"

#include "models/Model.h"

#include <algorithm>

namespace hvn {

void PartOrder::Build(const Model& model)
{
    const size_t count = model.meshParts.Size();
    if (count == 0) {
        m_items.ClearAndFree();
        return;
    }
    if (count != m_items.Size()) {
        // A fresh array of exactly count items.
        m_items.ClearAndFree();
        m_items.Resize(count);
    }
    for (size_t i = 0; i < count; ++i) {
        const MeshPart* meshPart = model.meshParts[i].Get();
        // A null or empty part keeps -1 and still gets an item, so the count matches meshParts.
        int32_t key = -1;
        if (meshPart != nullptr && !meshPart->drawRanges.IsEmpty())
            key = meshPart->drawRanges[0].sortKey;
        m_items[i] = Item { uint16_t(i), key };
    }
    std::sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
}

} // namespace hvn
