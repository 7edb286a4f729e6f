#pragma once

#include "core/SharedPtr.h"
#include "gl/GpuResource.h"
#include "text/GlyphTables.h"
#include "textures/sprites/SpriteRef.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace hvn {

class FontFace;
class GpuTexture;
class SpriteAtlas;
class SpriteAtlasPage;

// A loaded face joined to its image in the sprite atlas: a bitmap font's sprite, or an outline
// font's image rendered through FreeType on first use. Keeps each glyph's texture rectangle in
// the atlas page. A device reset drops the page texture; the next GetGlyphTexture takes it again.
//
// Main thread only.
class Font final : public GpuResource {
public:
    struct GlyphUv {
        float u = 0.0f;
        float v = 0.0f;
        float du = 0.0f;
        float dv = 0.0f;
    };

    // Registers with the render device when one exists. The atlas outlives the font.
    Font(SpriteAtlas& atlas, SharedPtr<FontFace> face, const SharedPtr<SpriteAtlasPage>& pagePreference);
    ~Font() override;

    // Makes sure the font image is in the atlas and the glyph rectangles are current; the page
    // texture, or empty while the image is not placed (draw no glyphs this frame).
    const SharedPtr<GpuTexture>& GetGlyphTexture();
    void ReleaseTexture();

    void ReleaseGLObjects() override { ReleaseTexture(); }
    void OnDeviceReset(int32_t phase) override
    {
        if (phase == 0)
            ReleaseTexture();
    }

    // Measuring works on faces alone (main thread: icons and sprite tags read main-thread tables).
    // Width of the first `limit` code points (-1: all; tags count), with the markup's tab stops,
    // entities, icons and sprites unless literal.
    [[nodiscard]] static int32_t MeasureText(const char* text, size_t length, const FontFace& face, int32_t limit,
                                             bool literal);
    [[nodiscard]] static int32_t MeasureMarkupText(const char* text, size_t length, const FontFace& face)
    {
        return MeasureText(text, length, face, -1, false);
    }
    // lineHeight x (lines - 1) + topExtent + bottomExtent of the text broken at maxWidth (break
    // spaces dropped); a line height of 0 means the face's.
    [[nodiscard]] static int32_t GetWrappedTextHeight(const char* text, size_t length, int32_t maxWidth,
                                                      int32_t lineHeight, const FontFace& face, bool literal);
    [[nodiscard]] static int32_t GetWrappedTextLines(int32_t& lines, const char* text, size_t length,
                                                     int32_t maxWidth, int32_t lineHeight, const FontFace& face,
                                                     bool literal);

    [[nodiscard]] const FontFace& Face() const { return *m_face; }
    [[nodiscard]] const SharedPtr<FontFace>& FaceRef() const { return m_face; }
    // The glyph rectangles, null until the texture was first obtained (and for an empty image).
    [[nodiscard]] const GlyphUv* GlyphUvs() const { return m_glyphUv.get(); }
    [[nodiscard]] const SpriteRefPtr& Sprite() const { return m_sprite; }
    [[nodiscard]] const SharedPtr<GpuTexture>& Texture() const { return m_texture; }

private:
    void RebuildGlyphUv();

    SpriteAtlas* m_atlas;
    SharedPtr<FontFace> m_face;
    WeakPtr<SpriteAtlasPage> m_pagePreference;
    std::unique_ptr<GlyphUv[]> m_glyphUv;
    SpriteRefPtr m_sprite;
    SharedPtr<GpuTexture> m_texture;
};

using FontRef = SharedPtr<Font>;

} // namespace hvn
