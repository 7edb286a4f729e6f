#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class VertexAttributeSet;

// Finds a live vertex format by its hash, for data that names a format only by hash. Holds
// borrowed formats: the renderer registers the long-lived ones it builds and unregisters them
// before they go. The first format registered under a hash stays. Main thread.
class VertexLayoutRegistry {
public:
    struct Entry {
        uint32_t hash = 0;
        const VertexAttributeSet* format = nullptr;
    };

    // The process-wide registry, made by the renderer start and deleted at its shutdown.
    [[nodiscard]] static VertexLayoutRegistry* Instance();
    static VertexLayoutRegistry& CreateInstance();
    static void DestroyInstance();

    void Register(const VertexAttributeSet& format);
    // Removes the entry of the format's hash, whichever format it holds.
    void Unregister(const VertexAttributeSet& format);
    // Null when the hash is unknown.
    [[nodiscard]] const VertexAttributeSet* Find(uint32_t hash) const;
    // Inserts `entry` at its sorted place, trying `hint` first; answers the position of the
    // entry with that hash (an existing one is returned unchanged).
    size_t InsertAt(size_t hint, const Entry& entry);

    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

}
