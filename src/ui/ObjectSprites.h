#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

struct SpriteRef;

// The item-icon side of the object-sprite renderer, as the interface components call it: an
// icon of (item, count) drawn with an outline mode and a shadow colour, optionally with the local
// player's appearance.
//
// Main thread only.
class ObjectSprites {
public:
    struct IconRequest {
        int32_t itemId = -1;
        int32_t count = 0;
        uint8_t outline = 0;
        uint32_t shadowColour = 0;
        bool playerAppearance = false;
    };
    struct IconResult {
        // Ready with `sprite` placed; Pending while the icon is being rendered.
        ArchiveStatus status = ArchiveStatus::NotFound;
        SharedPtr<SpriteRef> sprite;
        // The renderer drew a new icon this call; `key` is its atlas key.
        bool renderedNew = false;
        int64_t key = -1;
    };

    [[nodiscard]] virtual IconResult Request(const IconRequest& request) = 0;
    // Hands the key of a newly rendered icon (drawn without the player's appearance) to the
    // application's icon registry.
    virtual void RegisterIcon(int64_t key) = 0;

protected:
    ~ObjectSprites() = default;
};

} // namespace hvn
