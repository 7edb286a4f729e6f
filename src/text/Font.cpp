/*
 * Ties a font face to its image in the sprite atlas and converts glyph boxes from image pixels to
 * page texture coordinates. GetGlyphTexture drives it: it obtains the sprite, waits until that is
 * placed, takes the page texture and rebuilds the rectangles. Dropping the texture is what makes
 * the next call go through these steps again.
 */
#include "text/Font.h"

#include "gl/GpuTexture.h"
#include "gl/RenderDevice.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"

namespace hvn {


Font::Font(SpriteAtlas& atlas, SharedPtr<FontFace> face, const SharedPtr<SpriteAtlasPage>& pagePreference)
    : GpuResource(GpuResourceKind::Device)
    , m_atlas(&atlas)
    , m_face(std::move(face))
    , m_pagePreference(pagePreference)
{
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

Font::~Font()
{
    m_texture = SharedPtr<GpuTexture>();
    m_sprite = SpriteRefPtr();
    m_glyphUv.reset();
}

void Font::ReleaseTexture()
{
    m_texture = SharedPtr<GpuTexture>();
}

const SharedPtr<GpuTexture>& Font::GetGlyphTexture()
{
    if (m_texture)
        return m_texture;
    // An outline image added to the atlas that the atlas let go since (a lost device resets it)
    // is never placed again by the atlas, which only reloads keyed sprites: it is made anew.
    if (m_sprite && m_sprite->key < 0 && m_sprite->changed != 0 && !m_sprite->IsPlaced())
        m_sprite = SpriteRefPtr();
    // The texture is empty from here on, so each early return hands out an empty reference. A
    // sprite already held is looked at again only once its changed field is non-zero.
    if (m_sprite) {
        if (m_sprite->changed == 0)
            return m_texture;
        m_sprite->changed = 0;
    } else {
        // The page is held weakly; once it is gone the lock is empty and no preference is passed.
        SharedPtr<SpriteAtlasPage> preferred = m_pagePreference.Lock();
        if (m_face->IsOutline()) {
            DecodedImage image;
            if (!RenderOutlineImage(*m_face, image))
                return m_texture;
            m_sprite = m_atlas->AddImage(image, 0, preferred.Get());
        } else {
            m_sprite = m_atlas->Find(m_face->imageId, preferred.Get());
        }
        if (!m_sprite)
            return m_texture;
    }
    if (!m_sprite->IsPlaced())
        return m_texture;
    m_texture = m_sprite->page->texture;
    RebuildGlyphUv();
    return m_texture;
}

// Needs a placed sprite, since it reads the sprite's page and slot.
void Font::RebuildGlyphUv()
{
    const FontFace& face = *m_face;
    // An empty image has no rectangles to divide out.
    if (face.imageWidth == 0 || face.imageHeight == 0) {
        // GlyphUvs() then answers null although a texture may be returned, so callers must check
        // both.
        m_glyphUv.reset();
        return;
    }
    const SpriteAtlasSlot& slot = m_sprite->page->slots[size_t(m_sprite->slot)];
    const float su = slot.uvLeft;
    const float sv = slot.uvTop;
    const float sdu = slot.uvWidth;
    const float sdv = slot.uvHeight;
    const float invWidth = 1.0f / float(face.imageWidth);
    const float invHeight = 1.0f / float(face.imageHeight);
    m_glyphUv.reset(new GlyphUv[kGlyphCount]());
    for (int32_t b = 0; b < kGlyphCount; ++b) {
        const GlyphPlacement& p = face.placements[size_t(b)];
        GlyphUv& uv = m_glyphUv[size_t(b)];
        // For x 64 and width 32 in an image 256 wide, with slot left 0.5 and width 0.25, u is
        // 0.5625, the right edge 0.59375 and du 0.03125.
        uv.u = float(p.x) * invWidth * sdu + su;
        uv.v = float(p.y) * invHeight * sdv + sv;
        uv.du = float(p.x + p.width) * invWidth * sdu + su - uv.u;
        uv.dv = float(p.y + p.height) * invHeight * sdv + sv - uv.v;
    }
}

} // namespace hvn
