#include "ui/PreloadList.h"

#include "textures/sprites/SpriteAtlas.h"

#include <algorithm>

namespace hvn {

PreloadList::PreloadList(SpriteAtlas& atlas)
    : m_atlas(atlas)
{
    m_keys.reserve(kCapacity);
    m_atlas.RegisterPreloadList(&m_keys);
}

PreloadList::~PreloadList()
{
    m_atlas.UnregisterPreloadList(&m_keys);
}

void PreloadList::Use(int64_t key)
{
    if (!m_enabled)
        return;
    auto held = std::find(m_keys.begin(), m_keys.end(), key);
    if (held != m_keys.end()) {
        // Newest last: rotating keeps the others in order.
        std::rotate(held, held + 1, m_keys.end());
    } else {
        if (m_keys.size() >= kCapacity) {
            int64_t oldest = m_keys.front();
            m_keys.erase(m_keys.begin());
            SpriteRefPtr entry = m_atlas.Find(oldest);
            if (entry && entry->pinCount > 0)
                entry->pinCount -= 1;
        }
        m_dirty = true;
        m_keys.push_back(key);
    }
    SpriteRefPtr entry = m_atlas.Find(key);
    if (entry && entry->pinCount < 1)
        entry->pinCount += 1;
}

void PreloadList::RemoveAt(size_t index)
{
    if (index < m_keys.size())
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace hvn
