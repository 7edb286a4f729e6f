/*
 * Packs an icon's identity into a 64-bit atlas key and works out the camera that draws it. For one
 * draw the results feed each other: IconZoom gives the distance, ModelMatrix places the model with
 * it, IconDepthRange measures the placed bounds and IconProjection turns that range into clip
 * space. ChooseLinkedItem picks the second item and its layout. No state is kept between calls.
 */
#include "renderer/icons/ObjectSprite.h"

#include "core/BoundingBox.h"
#include "definitions/ItemDefinition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hvn {

uint64_t ObjectSpriteKey::Encode(int32_t definitionId, uint8_t outlineMode, bool resourceSet, int32_t outlineColour)
{
    // The fields are OR-ed in without masks, so the mode must stay within 0 to 3 or it would reach
    // bit 20. Id 4151, mode 2, resource set on and colour 0 give 4151 + 131072 + 524288 + 1048576
    // = 1708087.
    const uint64_t id = uint64_t(int64_t(definitionId));
    return (uint64_t(uint32_t(outlineColour)) << 21) | (uint64_t(outlineMode) << 18) |
           (resourceSet ? uint64_t(1) << 20 : 0) | (definitionId != -1 ? uint64_t(1) << 17 : 0) | id;
}

ObjectSpriteKey ObjectSpriteKey::Decode(uint64_t key)
{
    ObjectSpriteKey icon;
    icon.itemId = int32_t(key & 0x1FFFF);
    icon.outlineMode = uint8_t((key >> 18) & 3);
    icon.resourceSet = ((key >> 20) & 1) != 0;
    icon.outlineColour = uint32_t((key >> 21) & 0xFFFFFF);
    return icon;
}

namespace ObjectSprite {

LinkedItem ChooseLinkedItem(const ItemDefinition& item)
{
    struct Choice {
        size_t pair;
        LinkedLayout layout;
    };
    static constexpr Choice kOrder[] = {
        {0, LinkedLayout::OnTop},
        {3, LinkedLayout::OnTop},
        {1, LinkedLayout::Behind},
        {2, LinkedLayout::Behind},
    };
    for (const Choice& choice : kOrder) {
        const auto& [linkedId, templateId] = item.templatePairs[choice.pair];
        if (templateId == ItemDefinition::kNoTemplate)
            continue;
        // The first set template decides even without a linked id; later pairs are not tried.
        if (linkedId == ItemDefinition::kNoTemplate)
            return {};
        return {int32_t(linkedId), choice.layout};
    }
    return {};
}

float IconAngle(int32_t value)
{
    int32_t units = 0;
    if (value >= 0) {
        units = (value * 8) & 0x3FFF;
    } else {
        const int32_t turned = (-value * 8) & 0x3FFF;
        // -256 gives turned 2048 and units 14336, which the last line folds to -2048, about -0.785
        // radians; 1024 gives 8192 and stays at +pi.
        units = turned == 0 ? 0 : 0x4000 - turned;
    }
    return kRadiansPerUnit * float(units <= 8192 ? units : units - 16384);
}

int32_t IconZoom(uint16_t zoom, uint8_t outlineMode, bool linkedZoom)
{
    float distance = float(zoom);
    if (linkedZoom)
        distance *= kLinkedZoom;
    else if (outlineMode >= 2)
        distance *= kOutlinedZoom;
    return int32_t(distance);
}

namespace {

Matrix44 RotationX(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix44 m;
    m.m[5] = c;
    m.m[6] = s;
    m.m[9] = -s;
    m.m[10] = c;
    return m;
}

Matrix44 RotationY(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix44 m;
    m.m[0] = c;
    m.m[2] = -s;
    m.m[8] = s;
    m.m[10] = c;
    return m;
}

Matrix44 RotationZ(float angle)
{
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Matrix44 m;
    m.m[0] = c;
    m.m[1] = s;
    m.m[4] = -s;
    m.m[5] = c;
    return m;
}

Matrix44 Translation(float x, float y, float z)
{
    Matrix44 m;
    Matrix44::MakeTranslationMatrix(m, Vector3f {x, y, z});
    return m;
}

} // namespace

Matrix44 ModelMatrix(const ItemDefinition& item, const BoundingBox& bounds, int32_t zoom)
{
    const float height = bounds.IsEmpty() ? 0.0f : bounds.max.y - bounds.min.y;
    const float offsetX = 4.0f * float(item.spriteOffsetX);
    const float offsetY = 4.0f * float(item.spriteOffsetY);
    Matrix44 m = RotationZ(IconAngle(int16_t(item.spriteRotationZ)));
    Matrix44::Multiply(m, m, RotationY(IconAngle(int16_t(item.spriteRotationY))));
    // Offsets 10 and 5 with a height of 200 give (34, -120, 20).
    Matrix44::Multiply(m, m, Translation(offsetX - 6.0f, -offsetY - height * 0.5f, offsetY));
    Matrix44::Multiply(m, m, RotationX(IconAngle(int16_t(item.spriteRotationX))));
    // Comes after the rotation about x, so that tilt cannot swing the distance off the view axis.
    Matrix44::Multiply(m, m, Translation(0.0f, 0.0f, 4.0f * float(zoom)));
    return m;
}

DepthRange IconDepthRange(const BoundingBox& bounds, const Matrix44& model)
{
    BoundingBox moved = bounds;
    BoundingBox::Transform(moved, model);
    const float nearest = moved.IsEmpty() ? 0.0f : moved.min.z;
    const float farthest = moved.IsEmpty() ? 0.0f : moved.max.z;
    DepthRange range;
    // At a nearest depth of 1.1 both branches give 0.1, so the near plane does not jump. Depths
    // 600 to 900 give planes 599 and 901.
    range.nearPlane = nearest < 1.1f ? 0.1f : nearest - 1.0f;
    range.farPlane = farthest + 1.0f;
    return range;
}

Matrix44 IconProjection(const DepthRange& range)
{
    const float n = range.nearPlane;
    const float f = range.farPlane;
    Matrix44 p;
    // This is 2 x 512 / 36, and m[5] is 2 x 512 / 32.
    p.m[0] = 28.444445f;
    p.m[5] = 32.0f;
    p.m[8] = -0.11111111f;
    // Together with m[14] this maps z = near to -1 and z = far to 1 after the divide by w, which
    // m[11] makes equal to z.
    p.m[10] = (f + n) / (f - n);
    p.m[11] = 1.0f;
    p.m[14] = 2.0f * f * n / (n - f);
    p.m[15] = 0.0f;
    return p;
}

} // namespace ObjectSprite

} // namespace hvn
