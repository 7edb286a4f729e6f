/*
 * Keeps a component's sprite settings and resolves them to a sprite atlas entry. Decode fills the
 * fields from an interface record and ApplySkin overlays what a skin supplies; both set
 * cachedAtlasKey to -1 along with a new sprite id, which makes the next GetSprite recompute the
 * key and replace the held entry. Code that writes a key field directly has to do the same, or the
 * old sprite stays in use.
 */
#include "ui/GraphicProperties.h"

#include "core/PacketBuffer.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteKey.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/Component.h"
#include "ui/Skin.h"

namespace hvn {

namespace {

// Flag bytes of the records are true exactly when they are 1.
bool ReadGraphicFlag(PacketBuffer& buffer) { return buffer.ReadU8() == 1; }

void SetBit(uint8_t& flags, uint8_t bit, bool on)
{
    flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

} // namespace

GraphicProperties::GraphicProperties() = default;
GraphicProperties::~GraphicProperties() = default;
GraphicProperties::GraphicProperties(const GraphicProperties& other) = default;
GraphicProperties& GraphicProperties::operator=(const GraphicProperties& other) = default;

// For an owner without a sprite key and a block without a shadow, id 100 with the key flag set and
// outline mode 1 gives 100 + 262,144 + 524,288 = 786,532. Id -1 already has every bit set, so no
// OR changes it.
int64_t GraphicProperties::ComputeAtlasKey(const Component* owner) const
{
    int64_t key = int64_t(spriteId);
    if (owner && owner->SpriteKey() != -1)
        key |= SpriteKey::kPageGroupBit;
    if ((flags & kFlagKeyBit) != 0)
        key |= SpriteKey::kComponentFlagBit;
    key |= int64_t(outlineMode) << SpriteKey::kOutlineShift;
    key |= int64_t(shadowColour) << SpriteKey::kShadowShift;
    return key;
}

ArchiveStatus GraphicProperties::LookUpSprite(SpriteAtlas& atlas, const Component* owner)
{
    // The held entry belongs to the former key, so it is dropped before the new key is looked up.
    // A block with id -1 gets -1 again and passes through here on each call.
    if (cachedAtlasKey == -1) {
        atlasEntry.Reset();
        cachedAtlasKey = ComputeAtlasKey(owner);
    }
    // A failed lookup is repeated on the next call, while an entry that is found but not yet
    // placed is kept and only polled.
    if (!atlasEntry)
        atlasEntry = atlas.Find(cachedAtlasKey);
    return atlasEntry && atlasEntry->IsPlaced() ? ArchiveStatus::Ready : ArchiveStatus::Pending;
}

void GraphicProperties::ShrinkByInsets(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
{
    int32_t horizontal = int32_t(edgeLeft) + edgeRight;
    int32_t vertical = int32_t(edgeTop) + edgeBottom;
    // Edges 10 and 20 turn a width of 100 into 70 and move x by 10; a width of 30 is left alone,
    // as nothing would remain of it.
    if (horizontal != 0 && horizontal < width) {
        x += edgeLeft;
        width -= horizontal;
    }
    if (vertical != 0 && vertical < height) {
        y += edgeTop;
        height -= vertical;
    }
}

void GraphicProperties::ApplySkin(int32_t firstKey, const Skin& skin)
{
    Skin::Found sprite = skin.FindIndex(firstKey, true);
    if (sprite.value) {
        spriteId = *sprite.value;
        cachedAtlasKey = -1;
        // The edges come from the skin that supplied the sprite, so that a sprite and its
        // nine-slice edges always belong together.
        const Skin& owner = *sprite.skin;
        std::optional<uint8_t> horizontal = owner.Byte(firstKey + SkinKey::kGroupEdgeHorizontal, true);
        std::optional<uint8_t> vertical = owner.Byte(firstKey + SkinKey::kGroupEdgeVertical, true);
        if (horizontal) {
            edgeLeft = *horizontal;
            edgeRight = *horizontal;
        }
        if (vertical) {
            edgeTop = *vertical;
            edgeBottom = *vertical;
        }
        // The single edges count only when neither paired value exists; with just one pair
        // present, the other axis keeps its edges.
        if (!horizontal && !vertical) {
            uint8_t* edges[4] = {&edgeLeft, &edgeTop, &edgeRight, &edgeBottom};
            for (int32_t i = 0; i < 4; ++i) {
                if (std::optional<uint8_t> edge = owner.Byte(firstKey + SkinKey::kGroupEdgeLeft + i, false))
                    *edges[i] = *edge;
            }
        }
        if (std::optional<uint8_t> tiling = skin.Byte(firstKey + SkinKey::kGroupTiling, true))
            SetBit(flags, kFlagTiling, *tiling != 0);
    }
    if (std::optional<int32_t> rgb = skin.Value(firstKey + SkinKey::kGroupRgb, true))
        colour = uint32_t(*rgb);
    if (std::optional<int32_t> opacity = skin.Value(firstKey + SkinKey::kGroupAlpha, true))
        alpha = uint8_t(*opacity);
}

void GraphicProperties::ReleaseSprites()
{
    // A computed key stays, so the next lookup goes to the atlas without computing it again.
    atlasEntry.Reset();
}

void GraphicProperties::Decode(PacketBuffer& buffer, int32_t version)
{
    spriteId = buffer.ReadInt32BE();
    rotation = buffer.ReadU16();
    const uint8_t packed = buffer.ReadU8();
    SetBit(flags, kFlagTiling, (packed & 1) != 0);
    SetBit(flags, kFlagKeyBit, (packed & 2) != 0);
    cachedAtlasKey = -1;
    // The record stores the inverse of alpha: byte 0 becomes 255 and byte 255 becomes 0.
    alpha = uint8_t(~buffer.ReadU8());
    outlineMode = buffer.ReadU8();
    shadowColour = buffer.ReadU32();
    SetBit(flags, kFlagOrientation1, ReadGraphicFlag(buffer));
    SetBit(flags, kFlagOrientation2, ReadGraphicFlag(buffer));
    colour = buffer.ReadU32();
    if (version > 2)
        SetBit(flags, kFlagRecordBit4, ReadGraphicFlag(buffer));
    if (version > 5) {
        edgeLeft = buffer.ReadU8();
        edgeTop = buffer.ReadU8();
        edgeRight = buffer.ReadU8();
        edgeBottom = buffer.ReadU8();
    }
}

} // namespace hvn
