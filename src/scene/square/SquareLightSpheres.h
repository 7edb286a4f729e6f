#pragma once

#include "core/Vector4f.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace hvn {

// The light spheres a square's lights showed in the last view that collected them: centre x, y,
// z and radius each. The square owns its record.
struct SquareLightRecord {
    std::vector<Vector4f> spheres;
};

// Every square's light record by square key ((absolute z << 8) | absolute x), in key order. A
// look-up of a key not yet known adds an entry without a record; a square registers its record
// when its lights are built and takes it out when they are cleared. Process-wide; main thread
// only.
class SquareLightSpheres {
public:
    [[nodiscard]] static SquareLightSpheres& Instance();
    [[nodiscard]] static int32_t Key(int32_t squareX, int32_t squareZ) { return (squareZ << 8) | squareX; }

    // The record under a key; null when the entry has none (an entry is added when the key is
    // new).
    [[nodiscard]] SquareLightRecord* Lookup(int32_t key);
    void Attach(int32_t key, const std::shared_ptr<SquareLightRecord>& record);
    // Takes the record out of its entry when it is the one held there.
    void Detach(int32_t key, const SquareLightRecord* record);
    [[nodiscard]] std::map<int32_t, std::weak_ptr<SquareLightRecord>>& Entries() { return m_entries; }

private:
    std::map<int32_t, std::weak_ptr<SquareLightRecord>> m_entries;
};

} // namespace hvn
