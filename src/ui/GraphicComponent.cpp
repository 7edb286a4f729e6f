/*
 * Draws one interface image: an item icon, a web image or an atlas sprite, in that order of
 * precedence, with the count text over an item icon. DrawImage first tries a short path for a
 * plain placed sprite and hands everything else to DrawAnyImage, which obtains the image, computes
 * its quad and picks the rotated, tiled or plain draw. An image that is not ready draws nothing
 * and is asked for again by a later draw. The setters only invalidate cached state, and the
 * drawing code rebuilds it.
 */
#include "ui/BasicComponents.h"

#include "core/NumberBuffer.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "text/Font.h"
#include "text/TextPainter.h"
#include "gl/GpuTexture.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/ItemIcon.h"
#include "ui/WebImage.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace hvn {

namespace {

// Rotations are 16-bit fractions of a turn: 0x4000 is 16384 / 65536, or 90 degrees, and a full
// turn wraps to 0.
constexpr uint16_t kHalfTurn = 0x8000;
constexpr uint16_t kQuarterTurn = 0x4000;
constexpr double kUnitsPerTurn = 65536.0;
constexpr uint32_t kCountShadow = 0x000001FFu;

// An unlisted language gets no suffix, so 250000 reads "250K" in language 0, "250T" in language 1
// and plain "250" in language 4, where only the colour tells it from 250.
const char* ThousandsSuffix(int32_t language)
{
    switch (language) {
    case 0:
    case 2:
    case 3:
    case 6: return "K";
    case 1: return "T";
    default: return "";
    }
}

const char* MillionsSuffix(int32_t language) { return language == 4 || language == 5 ? "" : "M"; }

} // namespace

GraphicComponent::GraphicComponent(InterfaceStore* store, uint16_t contentKind) : Component(store, 5, contentKind) {}

GraphicComponent::~GraphicComponent() = default;

void GraphicComponent::SetItemId(int32_t id)
{
    itemId = id;
    // Drops the icon of the previous item. NotDrawn requests an icon only while this reference is
    // empty, so keeping it would also stop the new item's request.
    graphic.replacementSprite.Reset();
    graphic.cachedAtlasKey = -1;
}

void GraphicComponent::SetItemCount(int32_t count)
{
    itemCount = count;
    countDirty = 1;
}

void GraphicComponent::RefreshCountText(const DrawServices& services)
{
    if (!countDirty)
        return;
    countDirty = 0;
    // Mode 1 shows the count unconditionally. Mode 2 hides -1, and hides 1 unless the item is
    // stackable; other modes show nothing.
    const bool shown = countMode == 1 ||
                       (countMode == 2 && (services.ItemStackable(itemId, itemCount) || itemCount != 1) &&
                        itemCount != -1);
    countText.Clear();
    if (!shown)
        return;
    const auto count = uint32_t(itemCount);
    const int32_t language = services.Language();
    char buffer[64];
    // Division truncates and the colour index rises with the range: 99999 prints in full with
    // colour 0, 100000 to 9999999 print as 100 to 9999 thousands with colour 1, and 10000000
    // prints as 10 millions with colour 2.
    if (count < 100000u)
        std::snprintf(buffer, sizeof buffer, "<col=%08X>%i</col>", services.CountColour(0), itemCount);
    else if (count < 10000000u)
        std::snprintf(buffer, sizeof buffer, "<col=%08X>%i%s</col>", services.CountColour(1), itemCount / 1000,
                      ThousandsSuffix(language));
    else
        std::snprintf(buffer, sizeof buffer, "<col=%08X>%i%s</col>", services.CountColour(2), itemCount / 1000000,
                      MillionsSuffix(language));
    countText = buffer;
}

GraphicComponent::Rotation GraphicComponent::RotationFor(int32_t x, int32_t y, int32_t clipLeft, int32_t clipTop,
                                                         int32_t clipRight, int32_t clipBottom) const
{
    const uint16_t angle = graphic.rotation;
    if (angle == 0)
        return Rotation::None;
    // A half turn, or a quarter turn of a square, maps the box onto itself, so the corners cannot
    // leave it. The mask drops the top bit, which lets 0x4000 and 0xC000 both pass as quarter
    // turns.
    if (angle == kHalfTurn || ((angle & 0x7fff) == kQuarterTurn && computedWidth == computedHeight))
        return Rotation::Direct;
    const double halfW = computedWidth / 2.0;
    const double halfH = computedHeight / 2.0;
    // The circle through the corners bounds the box at every angle. A 30 x 40 box at (100, 100)
    // has radius 25 around (115, 120) and spans x 90 to 140, so a clip ending at x 130 needs the
    // scissor.
    const double radius = std::sqrt(halfW * halfW + halfH * halfH);
    const double cx = x + halfW;
    const double cy = y + halfH;
    const bool fits = cx - radius >= clipLeft && cy - radius >= clipTop && cx + radius <= clipRight &&
                      cy + radius <= clipBottom;
    return fits ? Rotation::Direct : Rotation::Scissored;
}

namespace {

// The trims of a frame drawn at another size than its full one (trims plus image) are scaled
// with it. Leaves the rectangle as it is when the sizes agree or the image is empty.
void ScaleTrims(GraphicComponent::Quad& q, int32_t x, int32_t y, int32_t width, int32_t height, int32_t left,
                int32_t top, int32_t right, int32_t bottom, float sw, float th, int32_t textureWidth,
                int32_t textureHeight)
{
    // The texture extent is taken as positive, since these sizes only feed ratios. A zero size, as
    // when the texture is unknown, fails the test below and avoids dividing by zero.
    const double imageW = std::fabs(double(sw)) * textureWidth;
    const double imageH = std::fabs(double(th)) * textureHeight;
    const double fullW = left + right + imageW;
    const double fullH = top + bottom + imageH;
    if ((fullW != width || fullH != height) && imageW > 0.0 && imageH > 0.0) {
        // A 24-wide image with trims of 4 on both sides has a full width of 32. Drawn 64 wide, the
        // image becomes 64 * 24 / 32 = 48 and the left trim 4 * 48 / 24 = 8, so it spans x + 8 to
        // x + 56.
        const double scaledW = width * imageW / fullW;
        const double scaledH = height * imageH / fullH;
        q.x1 = x + int32_t(left * scaledW / imageW);
        q.y1 = y + int32_t(top * scaledH / imageH);
        q.x2 = q.x1 + int32_t(scaledW);
        q.y2 = q.y1 + int32_t(scaledH);
    }
}

// PlaceImage for a frame whose texture size is only read when it has trims: the draw of an
// untrimmed sprite never looks at its page texture's description.
template <typename TextureSize>
GraphicComponent::Quad PlaceQuad(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t flags, float s, float t,
                                 float sw, float th, const int32_t* trims, bool itemIcon,
                                 const TextureSize& textureSize)
{
    GraphicComponent::Quad q;
    q.s1 = s;
    q.t1 = t;
    q.s2 = s + sw;
    q.t2 = t + th;
    int32_t left = trims[0];
    int32_t top = trims[1];
    int32_t right = trims[2];
    int32_t bottom = trims[3];
    // Mirroring swaps the trims along with the coordinates; otherwise the empty margin would stay
    // on the side it had before the flip.
    if ((flags & GraphicProperties::kFlagOrientation2) != 0) {
        std::swap(q.s1, q.s2);
        std::swap(left, right);
    }
    // Item icons are stored upside down relative to atlas sprites.
    const bool flipV = ((flags & GraphicProperties::kFlagOrientation1) != 0) != itemIcon;
    // An item icon with the flag clear is therefore flipped, and one with the flag set is drawn as
    // stored.
    if (flipV) {
        std::swap(q.t1, q.t2);
        std::swap(top, bottom);
    }
    q.x1 = x + left;
    q.y1 = y + top;
    q.x2 = x + width - right;
    q.y2 = y + height - bottom;
    // The unscaled rectangle above is final for an untrimmed frame; the size callback runs only
    // past this test.
    if ((left | top | right | bottom) != 0) {
        int32_t textureWidth = 0;
        int32_t textureHeight = 0;
        textureSize(textureWidth, textureHeight);
        ScaleTrims(q, x, y, width, height, left, top, right, bottom, sw, th, textureWidth, textureHeight);
    }
    return q;
}

} // namespace

GraphicComponent::Quad GraphicComponent::PlaceImage(int32_t x, int32_t y, float s, float t, float sw, float th,
                                                    const int32_t (&trims)[4], int32_t textureWidth,
                                                    int32_t textureHeight, bool itemIcon) const
{
    return PlaceQuad(x, y, computedWidth, computedHeight, graphic.flags, s, t, sw, th, trims, itemIcon,
                     [&](int32_t& width, int32_t& height) {
                         width = textureWidth;
                         height = textureHeight;
                     });
}

namespace {

// The drawn entry's frame, or null while the entry is not placed (or names no slot of its page).
const SpriteAtlasSlot* PlacedSlot(const SharedPtr<SpriteRef>& sprite)
{
    if (!sprite || !sprite->IsPlaced() || sprite->slot < 0 || size_t(sprite->slot) >= sprite->page->slots.size())
        return nullptr;
    return &sprite->page->slots[size_t(sprite->slot)];
}

// The size of a sprite's page texture, read only when a trimmed frame needs it (0 x 0 without one).
struct PageTextureSize {
    // Not owned, and may be null: the size then stays at the caller's 0 x 0 and ScaleTrims leaves
    // the rectangle alone.
    const GpuTexture* texture;
    void operator()(int32_t& width, int32_t& height) const
    {
        if (texture != nullptr) {
            width = int32_t(texture->Desc().width);
            height = int32_t(texture->Desc().height);
        }
    }
};

// Packs RGB and opacity into RGBA. A colour of 0 means no tint and turns white, so opacity 0x80
// gives 0xFFFFFF80; a black tint cannot be expressed with 0.
uint32_t ImageColour(uint32_t colour, uint8_t opacity) { return ((colour == 0 ? 0xFFFFFFu : colour) << 8) | opacity; }

// The placed frame of the block's atlas entry, when the steady path may draw it: the entry is
// placed, its slot record exists and the frame has no trims. Found once and kept until the entry
// or any placement changes; null sends the draw down the general path.
const GraphicProperties::PlacedFrame* UntrimmedFrame(GraphicProperties& graphic)
{
    GraphicProperties::PlacedFrame& frame = graphic.placedFrame;
    const SpriteRef* sprite = graphic.atlasEntry.Get();
    const uint64_t generation = SpriteAtlasPage::PlacementGeneration();
    // The kept frame holds raw pointers to the slot and texture, so they may be used only while
    // both the generation and the entry still match.
    if (frame.generation == generation && frame.entry == sprite && sprite != nullptr)
        return &frame;
    // Cleared before the checks, so a failed lookup leaves no old pointers behind. A trimmed or
    // unplaced sprite is looked up again on each call.
    frame = {};
    if (sprite == nullptr || !sprite->IsPlaced() || sprite->slot < 0 ||
        size_t(sprite->slot) >= sprite->page->slots.size())
        return nullptr;
    const SpriteAtlasSlot& slot = sprite->page->slots[size_t(sprite->slot)];
    if ((slot.margins[0] | slot.margins[1] | slot.margins[2] | slot.margins[3]) != 0)
        return nullptr;
    frame = {sprite, &slot, sprite->page->texture.Get(), generation};
    return &frame;
}

// The common image on its own: an untrimmed atlas sprite, drawn upright and untiled, whose
// entry is already placed. An interface has such graphics by the thousand, so their steady frame
// is one check of the kept frame and the quad; false leaves everything else (a sprite still
// loading, a replacement, trims) to the general path, which then does the whole draw.
bool DrawPlacedSprite(GraphicComponent& g, const DrawPass& pass, int32_t x, int32_t y)
{
    GraphicProperties& graphic = g.graphic;
    // A key of -1 marks the cached entry as outdated, so the general path must fetch the sprite
    // before this one may draw it.
    if (graphic.cachedAtlasKey == -1 || graphic.replacementSprite)
        return false;
    const GraphicProperties::PlacedFrame* frame = UntrimmedFrame(graphic);
    if (frame == nullptr)
        return false;
    uint8_t opacity = g.alpha;
    // A dragged component is drawn at half opacity, rounded down: 255 becomes 127.
    if (pass.dragged == &g)
        opacity = uint8_t(int32_t(g.alpha * 0.5));
    // Invisible counts as drawn; false would send the same sprite through the general path for
    // nothing.
    if (opacity == 0)
        return true;
    const SpriteAtlasSlot& slot = *frame->slot;
    float s1 = slot.uvLeft;
    float t1 = slot.uvTop;
    float s2 = s1 + slot.uvWidth;
    float t2 = t1 + slot.uvHeight;
    if ((graphic.flags & GraphicProperties::kFlagOrientation2) != 0)
        std::swap(s1, s2);
    if ((graphic.flags & GraphicProperties::kFlagOrientation1) != 0)
        std::swap(t1, t2);
    pass.canvas.DrawTexturedRect(x, y, x + g.computedWidth, y + g.computedHeight, ImageColour(g.colour, opacity), s1,
                                 t1, s2, t2, frame->texture, false);
    return true;
}

} // namespace

ArchiveStatus GraphicComponent::DrawImage(const DrawPass& pass, int32_t x, int32_t y)
{
    DrawServices* services = pass.services;
    if (services == nullptr)
        return ArchiveStatus::NotFound;
    // Each condition excludes a case the short path does not handle. Item and web ids are tested
    // because they take precedence over a sprite id that may still be set.
    if (itemId == -1 && webImageId == -1 && graphic.spriteId != -1 && graphic.rotation == 0 &&
        (graphic.flags & GraphicProperties::kFlagTiling) == 0 && pass.atlas != nullptr &&
        DrawPlacedSprite(*this, pass, x, y))
        return ArchiveStatus::Ready;
    return DrawAnyImage(pass, *services, x, y);
}

ArchiveStatus GraphicComponent::DrawAnyImage(const DrawPass& pass, DrawServices& serviceRef, int32_t x, int32_t y)
{
    DrawServices* services = &serviceRef;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const bool itemIcon = itemId != -1;
    const bool web = !itemIcon && webImageId != -1;
    if (itemIcon) {
        status = RequestItemIcon(services->Icons(), graphic, itemId, itemCount);
    } else if (web) {
        // The loader is kept across draws so that polling continues the same request, and is
        // replaced only when the id changes.
        if (!webImage || webImage->ImageId() != webImageId)
            webImage = std::make_unique<WebImage>(webImageId);
        status = webImage->Poll(services->WebBaseUrl(), services->MaxTextureSize(),
                                [services](const uint8_t* bytes, size_t size, SharedPtr<GpuTexture>& texture) {
                                    return services->UploadWebImage(bytes, size, texture);
                                });
    } else if (graphic.spriteId != -1) {
        SpriteAtlas* atlas = pass.atlas;
        if (atlas == nullptr)
            return ArchiveStatus::NotFound;
        status = graphic.GetSprite(*atlas, this);
    }
    // With no item, web or sprite id the status is still NotFound, so an empty graphic leaves here
    // as well.
    if (status != ArchiveStatus::Ready)
        return status;
    uint8_t opacity = alpha;
    if (pass.dragged == this)
        opacity = uint8_t(int32_t(alpha * 0.5));
    if (opacity == 0)
        return status;
    const uint32_t rgba = ImageColour(colour, opacity);
    GpuTexture* texture = nullptr;
    Quad q;
    if (web) {
        // The whole texture, without trims.
        texture = webImage->Texture().Get();
        // Zero trims mean the texture size is never read, so 0 x 0 can be passed. The orientation
        // flags still apply to web images.
        const int32_t none[4] = {};
        q = PlaceImage(x, y, 0.0f, 0.0f, 1.0f, 1.0f, none, 0, 0, false);
    } else {
        const SharedPtr<SpriteRef>& sprite = graphic.DrawnSprite();
        const SpriteAtlasSlot* placed = PlacedSlot(sprite);
        // A ready status alone does not prove that the frame has a place in a page, so the slot is
        // checked before the page is used.
        if (placed == nullptr)
            return ArchiveStatus::Pending;
        const SpriteAtlasSlot& slot = *placed;
        texture = sprite->page->texture.Get();
        q = PlaceQuad(x, y, computedWidth, computedHeight, graphic.flags, slot.uvLeft, slot.uvTop, slot.uvWidth,
                      slot.uvHeight, slot.margins.data(), itemIcon, PageTextureSize {texture});
    }
    Canvas2D& canvas = pass.canvas;
    // Rotation wins over tiling: a graphic with both is drawn as one rotated quad.
    if (graphic.rotation != 0) {
        const ClipRect& clip = canvas.Clip();
        const Rotation how = clip.IsOff() ? Rotation::Direct
                                          : RotationFor(x, y, clip.left, clip.top, clip.right, clip.bottom);
        const auto angle = float(-double(graphic.rotation) * 2.0 * M_PI / kUnitsPerTurn);
        // The pivot is the centre of the component's box, not of the trimmed quad, so an image
        // with uneven trims turns about its full frame.
        const float pivotX = float(x) + float(computedWidth) / 2.0f;
        const float pivotY = float(y) + float(computedHeight) / 2.0f;
        // Outside the clip the rotated corners must be cut by the GPU: the canvas only culls free
        // quads that lie wholly outside it.
        const bool scissored = how == Rotation::Scissored;
        if (scissored)
            canvas.PushClipScissor();
        canvas.DrawRotatedQuad(q.x1, q.y1, q.x2, q.y2, rgba, q.s1, q.t1, q.s2, q.t2, angle, texture, false, pivotX,
                               pivotY);
        if (scissored)
            canvas.PopState();
    } else if ((graphic.flags & GraphicProperties::kFlagTiling) != 0) {
        // Copied by value, because the merge below narrows the canvas clip to this box and the old
        // one must be put back for later draws.
        const ClipRect saved = canvas.Clip();
        canvas.MergeClipRect(x, y, computedWidth, computedHeight, false);
        canvas.DrawTiledImage(q.x1, q.y1, q.x2, q.y2, rgba, q.s1, q.t1, q.s2, q.t2, texture, 0, 0, 0, 0, false,
                              false);
        saved.Apply(canvas);
    } else {
        canvas.DrawTexturedRect(q.x1, q.y1, q.x2, q.y2, rgba, q.s1, q.t1, q.s2, q.t2, texture, false);
    }
    if (itemIcon) {
        // Refreshed only here, after the icon is drawn, so a changed count stays marked dirty
        // until its icon is ready and visible.
        RefreshCountText(*services);
        Font* font = services->DefaultInterfaceFont();
        if (!countText.IsEmpty() && font != nullptr) {
            CanvasTextTarget target(canvas);
            TextPainter painter(&target);
            const uint32_t shadow = kCountShadow;
            painter.DrawText(countText.CStr(), countText.Length(), x, y, *font, 0, 0xFFFFFF00u | alpha, &shadow,
                             false);
        }
    }
    return status;
}

void GraphicComponent::NotDrawn(DrawServices* services)
{
    // Keeps the icon request going while the component is not drawn, and stops once the icon is
    // held. The status is ignored because a later call simply asks again.
    if (itemId == -1 || services == nullptr || graphic.replacementSprite)
        return;
    (void)RequestItemIcon(services->Icons(), graphic, itemId, itemCount);
}

void GraphicComponent::Draw(const DrawPass& pass, int32_t x, int32_t y, float)
{
    (void)DrawImage(pass, x, y);
}

} // namespace hvn
