#pragma once

// A stand-in for the texture loader that part texture sets ask whether their textures are still
// loading, and a set builder over it.

#include "core/HeapShared.h"
#include "models/PartTextureSet.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace hvn {

// Answers "pending" for the ids it holds, and counts how often it was asked.
class FakePending final : public TexturePendingSource {
public:
    bool AnyPending(std::span<const int32_t> ids) const override
    {
        ++asked;
        for (int32_t id : ids) {
            if (pending.count(id) != 0)
                return true;
        }
        return false;
    }
    std::set<int32_t> pending;
    mutable int asked = 0;
};

// A set of one material with up to three texture ids, asking `source` (may be null).
inline SharedPtr<PartTextureSet> TextureSet(const FakePending* source, std::vector<int32_t> ids)
{
    SharedPtr<PartTextureSet> set = MakeHeapShared<PartTextureSet>();
    set->source = source;
    PartTextureEntry entry;
    for (size_t i = 0; i < ids.size() && i < 3; ++i)
        entry.textureIds[i] = ids[i];
    set->materials.PushBack(entry);
    return set;
}

} // namespace hvn
