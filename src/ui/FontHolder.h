#pragma once

#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>

namespace hvn {

class FontFace;

// A menu style's font: a font id (-1 = the interface default font, replaced by that font's id on
// first use), the face once it has arrived, the row height (0 until then) and two highlight
// margins. Measuring goes through the face. Main thread only.
class FontHolder {
public:
    // Answers the face of a font id, empty while it is not loaded.
    using FaceSource = std::function<SharedPtr<FontFace>(int32_t fontId)>;

    FontHolder(FaceSource source, int32_t defaultFontId, int32_t fontId = -1);
    virtual ~FontHolder() = default;

    // The face, asked of the source until it arrives; empty without a font id or while loading.
    [[nodiscard]] const SharedPtr<FontFace>& GetFont();
    [[nodiscard]] bool HasFontId() const { return m_fontId != -1 || m_defaultFontId != -1; }
    [[nodiscard]] int32_t FontId() const { return m_fontId; }
    void SetFontId(int32_t fontId);
    [[nodiscard]] int32_t RowHeight() const { return m_rowHeight; }
    // The face's line height; 0 before it arrives.
    [[nodiscard]] int32_t LineHeight() const;
    // Line height + 6, or `fallback` while the holder has no font id.
    [[nodiscard]] int32_t Header(int32_t fallback) const;

    int32_t marginA = 0;
    int32_t marginB = 0;

private:
    FaceSource m_source;
    int32_t m_defaultFontId;
    int32_t m_fontId;
    SharedPtr<FontFace> m_face;
    int32_t m_rowHeight = 0;
};

// The sprite-framed style of a script-driven menu: the font holder plus what a client script
// sets (two colours, five sprite ids, two text colours).
class SkinnedMenuStyle : public FontHolder {
public:
    using FontHolder::FontHolder;

    int32_t colours[2] = { 0, 0 };
    int32_t sprites[5] = { -1, -1, -1, -1, -1 };
    int32_t textColours[2] = { 0, 0 };
};

} // namespace hvn
