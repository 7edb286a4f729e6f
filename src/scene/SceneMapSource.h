#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class CoordMapDefinition;

// Where the squares of a scene take their zones from: one coordinate map (its key is the source
// id the square zone tables name), its zone and whole-square redirects, and the squares that any
// redirect lies in. Immutable; shared by the scene and the world camera's area request.
class SceneMapSource {
public:
    explicit SceneMapSource(SharedPtr<CoordMapDefinition> map);

    [[nodiscard]] int32_t Id() const;
    [[nodiscard]] const CoordMapDefinition& Map() const { return *m_map; }
    [[nodiscard]] const SharedPtr<CoordMapDefinition>& MapRef() const { return m_map; }
    // Whether a redirect of the map lies in square (x, z).
    [[nodiscard]] bool IsRedirectedSquare(int32_t squareX, int32_t squareZ) const;

private:
    SharedPtr<CoordMapDefinition> m_map;
};

// A new map source in a heap block; empty without a map.
[[nodiscard]] SharedPtr<SceneMapSource> MakeSceneMapSource(SharedPtr<CoordMapDefinition> map);

} // namespace hvn
