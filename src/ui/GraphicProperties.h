#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>

namespace hvn {

class Component;
class GpuTexture;
class PacketBuffer;
class Skin;
class SpriteAtlas;
struct SpriteAtlasSlot;

// The image block of components that show a sprite: which sprite, how it is turned, tinted and
// outlined, and its nine-slice edges; it resolves them to an entry of the sprite atlas under a
// key computed once per change of the fields that enter it.
//
// Main thread only.
class GraphicProperties {
public:
    static constexpr uint8_t kFlagTiling = 1 << 0;
    static constexpr uint8_t kFlagOrientation1 = 1 << 1;
    static constexpr uint8_t kFlagOrientation2 = 1 << 2;
    static constexpr uint8_t kFlagKeyBit = 1 << 3;
    static constexpr uint8_t kFlagRecordBit4 = 1 << 4;

    // Reads one block of an interface record of the given version. Fields whose version test
    // fails keep their values.
    void Decode(PacketBuffer& buffer, int32_t version);

    GraphicProperties();
    ~GraphicProperties();
    GraphicProperties(const GraphicProperties& other);
    GraphicProperties& operator=(const GraphicProperties& other);

    // The atlas key of the block: the sprite id (sign-extended, so id -1 gives key -1), bit 17
    // when the owner has a sprite key of its own (its images live in the second page group),
    // flags bit 3 as bit 18, the outline mode from bit 19 and the shadow colour from bit 21.
    [[nodiscard]] int64_t ComputeAtlasKey(const Component* owner) const;
    // Ready once the block's atlas entry is placed, else Pending (ask again on a later frame).
    // The key and the atlas lookup are redone only after a key field changed.
    [[nodiscard]] ArchiveStatus GetSprite(SpriteAtlas& atlas, const Component* owner)
    {
        // Every steady frame of a shown sprite ends here, without a call.
        if (cachedAtlasKey != -1 && atlasEntry && atlasEntry->IsPlaced())
            return ArchiveStatus::Ready;
        return LookUpSprite(atlas, owner);
    }
    // The entry drawing uses: the replacement sprite when one is set, else the atlas entry.
    [[nodiscard]] const SharedPtr<SpriteRef>& DrawnSprite() const
    {
        return replacementSprite ? replacementSprite : atlasEntry;
    }
    // Moves x, y in and shrinks width, height by the nine-slice edges, each axis only when its
    // edges are not 0 and smaller than its extent.
    void ShrinkByInsets(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const;
    // Takes the ten-key sprite group starting at key index `firstKey` from the skin: sprite id,
    // edges and tiling when the group's sprite is found, then rgb and alpha in any case.
    void ApplySkin(int32_t firstKey, const Skin& skin);
    // Drops the atlas entry (the replacement belongs to whoever set it); the next GetSprite looks
    // the key up again.
    void ReleaseSprites();

    int32_t spriteId = -1;
    // 0xRRGGBB of the drop shadow, 0 for none.
    uint32_t shadowColour = 0;
    // 65,536 units per turn.
    uint16_t rotation = 0;
    uint8_t outlineMode = 0;
    // Tint, 0xRRGGBB.
    uint32_t colour = 0x00ffffff;
    uint8_t alpha = 0xff;
    uint8_t edgeLeft = 0;
    uint8_t edgeTop = 0;
    uint8_t edgeRight = 0;
    uint8_t edgeBottom = 0;
    uint8_t flags = 0;
    // Item icons are rendered with the local player's appearance.
    bool playerAppearance = false;
    // -1 until the atlas key is computed from the fields above.
    int64_t cachedAtlasKey = -1;
    // The last atlas lookup's result.
    SharedPtr<SpriteRef> atlasEntry;
    // When set, drawn instead of the atlas entry.
    SharedPtr<SpriteRef> replacementSprite;

    // Where the atlas entry's frame was found when it was last drawn, so that the draw of an
    // unchanged sprite skips the walk from entry to page to slot record. It holds while the
    // entry is still `atlasEntry` and the atlas's placement generation has not moved since.
    struct PlacedFrame {
        const SpriteRef* entry = nullptr;
        const SpriteAtlasSlot* slot = nullptr;
        GpuTexture* texture = nullptr;
        uint64_t generation = 0;
    };
    PlacedFrame placedFrame;

private:
    // GetSprite after a key field changed or while the entry is not placed.
    [[nodiscard]] ArchiveStatus LookUpSprite(SpriteAtlas& atlas, const Component* owner);
};

} // namespace hvn
