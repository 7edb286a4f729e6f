#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// The characters the server names by a key of their own (the model-sprite characters), in
// ascending key order. The character objects belong to the character registry once it exists;
// until then a character is held as an opaque shared reference. Main thread only.
class KeyedCharacterList {
public:
    struct Entry {
        int32_t key = 0;
        std::shared_ptr<const void> character;
    };

    // Adds or replaces the character of a key, keeping the order.
    void Set(int32_t key, std::shared_ptr<const void> character);
    // Removes the entry of a key, releasing its character; false when there is none.
    bool Remove(int32_t key);
    [[nodiscard]] const Entry* Find(int32_t key) const;
    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }

private:
    [[nodiscard]] std::vector<Entry>::iterator LowerBound(int32_t key);

    std::vector<Entry> m_entries;
};

} // namespace hvn
