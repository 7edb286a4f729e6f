#pragma once

#include "core/SharedPtr.h"

#include <cstdint>
#include <functional>

namespace hvn {

class FontFace;

// A menu style's font: a font id (-1 = the interface default font, replaced by that font's id on
// first use), the face once it has arrived, and the row metrics taken from it: the row height
// (the face's line height plus the metric byte after it; 0 until the face arrives) and the two
// hover margins above and below a row. The drawing and the hit test both read these, so a row
// is drawn where a click finds it. Measuring goes through the face. Main thread only.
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

    // The hover band above and below a row's top: line height + 1 and the following metric + 1
    // once the face has arrived.
    int32_t marginA = 3;
    int32_t marginB = 13;

protected:
    // The row height and margins of an arrived face.
    void UpdateMetrics(const FontFace& face);

private:
    FaceSource m_source;
    int32_t m_defaultFontId;
    int32_t m_fontId;
    SharedPtr<FontFace> m_face;
    int32_t m_rowHeight = 0;
};

} // namespace hvn
