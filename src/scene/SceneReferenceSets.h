#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace hvn {

// The scene's reference sets: for each id (sorted), an ordered set of keys, each with a used
// flag, which a scene object's reference marks once it is in use. Main thread only.
class SceneReferenceSets {
public:
    // Keys in signed order with their used flags.
    using KeySet = std::map<int32_t, uint8_t>;

    // The set of `id`, made empty when the id is not listed yet.
    KeySet& FindOrAdd(int32_t id);
    // The set of `id`, or null while it is not listed.
    [[nodiscard]] const KeySet* Find(int32_t id) const;
    [[nodiscard]] size_t Size() const { return m_sets.size(); }

private:
    struct Entry {
        int32_t id = 0;
        KeySet keys;
    };
    std::vector<Entry> m_sets;
};

// A scene object's reference to one key of one of the scene's reference sets (the game's scene
// reference; `SceneRef` is our shared reference to a scene). Key -1 refers to nothing, id 0 to
// no set.
struct SceneKeyReference {
    int32_t key = -1;
    int32_t id = 0;
    uint8_t used = 0;

    // Marks the reference used, once: its own flag first, then, when its set is listed and holds
    // its key, that key's flag. A reference to nothing marks nothing.
    void MarkInUse(SceneReferenceSets& sets);
};

} // namespace hvn
