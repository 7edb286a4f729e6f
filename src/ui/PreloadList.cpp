/*
 * Keeps recently used sprite keys in a vector ordered from oldest to newest and adjusts the pin
 * counts of their atlas entries as keys come and go. The atlas gets the vector's address at
 * construction and loses it at destruction, so it sees later changes directly. Use is the path for
 * drawn sprites, while ReadStored appends saved keys without touching pins or the dirty flag.
 */
#include "ui/PreloadList.h"

#include "core/PacketBuffer.h"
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
    // Using A in [A, B, C] gives [B, C, A]. Reordering alone does not set the dirty flag.
    if (held != m_keys.end()) {
        // Newest last: rotating keeps the others in order.
        std::rotate(held, held + 1, m_keys.end());
    } else {
        if (m_keys.size() >= kCapacity) {
            // The key is copied because erasing the front invalidates it, and the atlas lookup
            // still needs it.
            int64_t oldest = m_keys.front();
            m_keys.erase(m_keys.begin());
            SpriteRefPtr entry = m_atlas.Find(oldest);
            if (entry && entry->pinCount > 0)
                entry->pinCount -= 1;
        }
        m_dirty = true;
        m_keys.push_back(key);
    }
    // Runs for held keys too, so a key whose entry was absent earlier is pinned on a later use.
    // The test against 1 keeps repeated uses from stacking pins.
    SpriteRefPtr entry = m_atlas.Find(key);
    if (entry && entry->pinCount < 1)
        entry->pinCount += 1;
}

void PreloadList::RemoveAt(size_t index)
{
    if (index < m_keys.size())
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(index));
}

size_t PreloadList::ReadStored(std::string_view value)
{
    constexpr size_t kHeaderBytes = 4;
    constexpr size_t kKeyBytes = 8;
    if (value.size() < kHeaderBytes)
        return 0;
    PacketBuffer in = PacketBuffer::View(value.data(), value.size());
    const uint8_t magic = in.ReadU8();
    const uint8_t version = in.ReadU8();
    const size_t claimed = in.ReadU16();
    if (in.HasError() || magic != 3 || version != 4)
        return 0;
    // A record cut short (a torn write) keeps the keys it holds whole instead of reading past
    // its end.
    size_t count = std::min(claimed, (value.size() - kHeaderBytes) / kKeyBytes);
    // With 1530 keys held there is room for 6. The inner minimum keeps the unsigned subtraction
    // from wrapping.
    count = std::min(count, kCapacity - std::min(kCapacity, m_keys.size()));
    for (size_t i = 0; i < count; ++i) {
        uint8_t little[kKeyBytes];
        (void)in.ReadBytes(little, sizeof little);
        uint64_t bits = 0;
        for (size_t b = 0; b < kKeyBytes; ++b)
            bits |= uint64_t(little[b]) << (8 * b);
        m_keys.push_back(static_cast<int64_t>(bits));
    }
    return count;
}

} // namespace hvn
