#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hvn {

class SpriteAtlas;

// The sprite keys that model components drew most recently, oldest first, at most kCapacity.
// Every key held counts in the pin count of its atlas entry, so pinned images stay resident and
// can be loaded ahead at the next start. The list is registered with the atlas for its lifetime.
//
// Main thread only.
class PreloadList {
public:
    static constexpr size_t kCapacity = 1536;

    explicit PreloadList(SpriteAtlas& atlas);
    ~PreloadList();
    PreloadList(const PreloadList&) = delete;
    PreloadList& operator=(const PreloadList&) = delete;

    // Marks the key as just used: it moves to (or joins at) the newest end; a full list drops its
    // oldest key and unpins it once. The key's entry is pinned when it was not. Does nothing while
    // the list is disabled.
    void Use(int64_t key);

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    // Set when a key joins; the frame renderer clears it once it has handed the list on.
    [[nodiscard]] bool IsDirty() const { return m_dirty; }
    void ClearDirty() { m_dirty = false; }
    [[nodiscard]] const std::vector<int64_t>& Keys() const { return m_keys; }
    // Drops the key at the index for good (later keys move down one place); its pin is left to
    // the atlas's own release. Does nothing past the end.
    void RemoveAt(size_t index);
    // Appends the keys of the list's saved form (the bytes 3 and 4, the count as a big-endian
    // 16-bit value, then every key as 8 little-endian bytes) after the keys held, as far as the
    // list has room. A value with another header, a count of 0 or nothing at all adds nothing; a
    // value cut short adds only the keys it holds whole. Answers the number of keys added.
    size_t ReadStored(std::string_view value);
    [[nodiscard]] SpriteAtlas& Atlas() const { return m_atlas; }

private:
    SpriteAtlas& m_atlas;
    bool m_enabled = false;
    bool m_dirty = false;
    std::vector<int64_t> m_keys;
};

} // namespace hvn
