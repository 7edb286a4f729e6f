#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <optional>

namespace hvn {

// A per-placement override of how a mesh part shows: drawn see-through, and a display mode
// (2 is the plain one).
struct PartDisplayOverride {
    uint8_t seeThrough = 0;
    uint8_t mode = 2;
};

// When a mesh part is drawn, by the view's global albedo texture feature.
enum class PartVisibilityRule : uint8_t {
    Always = 0,
    WithoutGlobalAlbedo = 1,
    WithGlobalAlbedo = 2,
};

// What a mesh part's render items are chosen by, beside its material and pass slots. Set by the
// model build and by whoever places the model; read on the main thread while items are filed.
struct PartSubmitTraits {
    // Above 0 either: the part glows and may go through the refraction bucket.
    float emissive[2] {0.0f, 0.0f};
    // -1 clears the viewport map, below -1 also clears scattering and fog and sets it, 0 and up
    // sets it.
    int32_t shadowValue = -1;
    // The layer bytes of the part; the first orders items among parts at one depth.
    Vector<uint8_t> layers;
    std::optional<PartDisplayOverride> displayOverride;
    PartVisibilityRule visibility = PartVisibilityRule::Always;
    // An extra texture the part draws with (-1: none).
    int32_t extraTextureId = -1;
};

} // namespace hvn
