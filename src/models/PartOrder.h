#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class Model;

// The draw order of a model's mesh parts: one item per part, sorted by the sort key of the part's
// first draw range (-1 for a part without draw ranges). The environment's model cross-fade
// draws the outgoing and the incoming model in this order. Main thread only.
class PartOrder {
public:
    struct Item {
        // Wider than a byte so that a model of more than 255 parts still names each part once.
        uint16_t partIndex;
        int32_t key;
    };

    // Rebuilds the items for the model. The array is reallocated only when the part count
    // changes and freed when the model has no parts; items with equal keys come in no
    // particular order.
    void Build(const Model& model);

    [[nodiscard]] size_t Count() const { return m_items.Size(); }
    [[nodiscard]] const Item& operator[](size_t i) const { return m_items[i]; }
    [[nodiscard]] const Item* Data() const { return m_items.Data(); }

private:
    Vector<Item> m_items;
};

} // namespace hvn
