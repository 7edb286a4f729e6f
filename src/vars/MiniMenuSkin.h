#pragma once

#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

// What a menu skin keeps of a loaded font: its two vertical metrics (the line height and the
// metric byte after it).
struct MenuFont {
    int32_t ascent = 0;
    int32_t descent = 0;
};

// Where skins get their fonts: the application's font cache and font settings. Main thread only.
class MenuFontSource {
public:
    virtual ~MenuFontSource() = default;
    // The font of an id; empty while it is not loaded yet.
    [[nodiscard]] virtual SharedPtr<MenuFont> GetFont(int32_t id) = 0;
    // The font id of the settings' menu slot (the third font slot); -1 for none.
    [[nodiscard]] virtual int32_t MenuFontId() const = 0;
};

// The option menu's skin font: a font id (-1 takes the settings' menu font, once) resolved
// lazily and cached. Once resolved, the skin keeps its id and font even when the settings change.
// Main thread only.
class MiniMenuSkin {
public:
    explicit MiniMenuSkin(MenuFontSource& source, int32_t fontId = -1)
        : m_source(source)
        , m_fontId(fontId)
    {
    }
    virtual ~MiniMenuSkin() = default;

    // The cached font, or the source's answer for the id (cached when it holds a font); an empty
    // reference while there is no font id or the font is not loaded yet.
    [[nodiscard]] const SharedPtr<MenuFont>& GetFont();
    // Called once a new font is cached: the line metrics come from its two metric bytes.
    virtual void OnFontChanged();

    [[nodiscard]] int32_t FontId() const { return m_fontId; }
    [[nodiscard]] int32_t LineHeight() const { return m_lineHeight; }
    [[nodiscard]] int32_t MetricA() const { return m_metricA; }
    [[nodiscard]] int32_t MetricB() const { return m_metricB; }

private:
    MenuFontSource& m_source;
    int32_t m_fontId;
    SharedPtr<MenuFont> m_font;
    SharedPtr<MenuFont> m_answer;
    int32_t m_lineHeight = 0;
    int32_t m_metricA = 0;
    int32_t m_metricB = 0;
};

} // namespace hvn
