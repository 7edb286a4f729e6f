#pragma once

#include "core/Matrix44.h"

#include <cstdint>

namespace hvn {

class ItemDefinition;
struct BoundingBox;

// The atlas key of an item icon: bits 0-16 the (stack-variant) definition id with bit 17 set for
// any id but -1, bits 18-19 the outline mode, bit 20 the caller's model resource set, bits 21-44
// the outline colour. An id of -1 is sign-extended, so its key has every bit set. The icon
// warm-up stores these keys and takes them apart with Decode.
struct ObjectSpriteKey {
    int32_t itemId = 0;
    uint8_t outlineMode = 0;
    bool resourceSet = false;
    uint32_t outlineColour = 0;

    [[nodiscard]] static uint64_t Encode(int32_t definitionId, uint8_t outlineMode, bool resourceSet,
                                         int32_t outlineColour);
    [[nodiscard]] static ObjectSpriteKey Decode(uint64_t key);
};

// How an item drawn on a template shows its second item.
enum class LinkedLayout : uint8_t {
    // The second item (when there is one) is drawn first, the item over it.
    Behind,
    // The second item is drawn small over the item, outlined in black.
    OnTop,
};

struct LinkedItem {
    // -1 when the item has no second item.
    int32_t itemId = -1;
    LinkedLayout layout = LinkedLayout::Behind;
};

// The geometry of an item icon: the 36 x 32 picture inside a 38 x 34 target, the item's icon
// camera and its projection. Pure functions; any thread.
namespace ObjectSprite {

inline constexpr int32_t kTargetWidth = 38;
inline constexpr int32_t kTargetHeight = 34;
inline constexpr int32_t kIconWidth = 36;
inline constexpr int32_t kIconHeight = 32;
// 8-bit RGBA in the render-target format table.
inline constexpr uint32_t kTargetFormat = 7;
inline constexpr float kLinkedZoom = 1.5f;
inline constexpr float kOutlinedZoom = 1.08f;
inline constexpr float kRadiansPerUnit = 0.0003834952f;

// The second item of an item drawn on a template: the first of the template pairs 0, 3, 1, 2
// whose template id is set names it (pairs 0 and 3 draw it on top, 1 and 2 behind). Without a
// set template id, or with no linked id in the chosen pair, there is none (behind layout).
[[nodiscard]] LinkedItem ChooseLinkedItem(const ItemDefinition& item);

// An icon rotation in 2,048ths of a turn as radians in [-pi, pi]: the value is taken in
// 16,384ths, so a full turn either way is 0 and 1,024 a half turn.
[[nodiscard]] float IconAngle(int32_t value);

// The camera distance: the icon zoom, 1.5 times for a linked item drawn on top, else 1.08 times
// for outline modes 2 and above; truncated.
[[nodiscard]] int32_t IconZoom(uint16_t zoom, uint8_t outlineMode, bool linkedZoom);

// The model matrix of the icon camera (row vectors): rotation about z, rotation about y, the
// offset translation (4 offset x - 6, -4 offset y - half the bounds' height, 4 offset y),
// rotation about x, then 4 x zoom along the view axis.
[[nodiscard]] Matrix44 ModelMatrix(const ItemDefinition& item, const BoundingBox& bounds, int32_t zoom);

struct DepthRange {
    float nearPlane = 0.1f;
    float farPlane = 1.0f;
};
// The depth range of the bounds under the model matrix: near 0.1 while the nearest depth is
// below 1.1, else one unit in front of it; far one unit behind the farthest depth.
[[nodiscard]] DepthRange IconDepthRange(const BoundingBox& bounds, const Matrix44& model);

// The projection of a 512-pixel focal length with the principal point at (16, 16) of the
// 36 x 32 view: clip = (28.444445 x - 0.11111111 z, 32 y, depth, z).
[[nodiscard]] Matrix44 IconProjection(const DepthRange& range);

} // namespace ObjectSprite

} // namespace hvn
