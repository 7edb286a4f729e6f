#pragma once

#include "core/SharedPtr.h"
#include "vars/MiniMenuSkin.h"

#include <cstdint>
#include <functional>
#include <utility>

namespace hvn {

class FontFace;

// A menu style's font: a font id (-1 = the default the holder was given, replaced by that id on
// first use), the face once it has arrived, and the row metrics taken from it: the row height
// (the face's line height plus the metric byte after it; 0 until the face arrives) and the two
// hover margins above and below a row. The drawing and the hit test both read these, so a row
// is drawn where a click finds it. Measuring goes through the face.
//
// The id is resolved and the face cached by a MiniMenuSkin: once resolved, the holder keeps its
// id and face even when its default changes later; until then it asks again on every call.
// Main thread only.
class FontHolder {
public:
    // Answers the face of a font id, empty while it is not loaded.
    using FaceSource = std::function<SharedPtr<FontFace>(int32_t fontId)>;

    // Where a holder without a font id of its own takes one: a fixed id, or a query (the
    // application's menu font setting) asked each time the holder has no id yet.
    class DefaultFont {
    public:
        // Implicit: a plain id reads best at call sites.
        DefaultFont(int32_t fontId)
            : m_fixed(fontId)
        {
        }
        DefaultFont(std::function<int32_t()> query)
            : m_query(std::move(query))
        {
        }
        [[nodiscard]] int32_t Id() const { return m_query ? m_query() : m_fixed; }

    private:
        int32_t m_fixed = -1;
        std::function<int32_t()> m_query;
    };

    FontHolder(FaceSource source, DefaultFont defaultFont, int32_t fontId = -1);
    virtual ~FontHolder() = default;
    FontHolder(const FontHolder&) = delete;
    FontHolder& operator=(const FontHolder&) = delete;

    // The face, asked of the source until it arrives; empty without a font id or while loading.
    [[nodiscard]] const SharedPtr<FontFace>& GetFont();
    [[nodiscard]] bool HasFontId() const { return m_skin.FontId() != -1 || m_fonts.MenuFontId() != -1; }
    [[nodiscard]] int32_t FontId() const { return m_skin.FontId(); }
    [[nodiscard]] int32_t RowHeight() const { return m_rowHeight; }
    // The face's line height; 0 before it arrives.
    [[nodiscard]] int32_t LineHeight() const;
    // Line height + 6, or `fallback` while the holder has no font id.
    [[nodiscard]] int32_t Header(int32_t fallback) const;

    // The hover band above and below a row's top: line height + 1 and the following metric + 1
    // once the face has arrived.
    int32_t marginA = 3;
    int32_t marginB = 13;

private:
    // The skin's side of the holder: faces by id from the face source (the face that arrives is
    // kept for drawing; the skin keeps its two metric bytes) and the default id.
    class SkinFonts final : public MenuFontSource {
    public:
        SkinFonts(FaceSource source, DefaultFont defaultFont)
            : m_source(std::move(source))
            , m_default(std::move(defaultFont))
        {
        }
        [[nodiscard]] SharedPtr<MenuFont> GetFont(int32_t id) override;
        [[nodiscard]] int32_t MenuFontId() const override { return m_default.Id(); }

        SharedPtr<FontFace> arrived;

    private:
        FaceSource m_source;
        DefaultFont m_default;
    };

    SkinFonts m_fonts;
    MiniMenuSkin m_skin;
    SharedPtr<FontFace> m_face;
    int32_t m_rowHeight = 0;
};

} // namespace hvn
