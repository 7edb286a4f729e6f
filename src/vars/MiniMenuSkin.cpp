/*
 * Resolves the menu font on demand and derives the line metrics once it is there.
 */
#include "vars/MiniMenuSkin.h"

namespace hvn {
namespace {

const SharedPtr<MenuFont>& EmptyFont()
{
    static const SharedPtr<MenuFont> empty;
    return empty;
}

} // namespace

const SharedPtr<MenuFont>& MiniMenuSkin::GetFont()
{
    if (m_font)
        return m_font;
    if (m_fontId == -1)
        m_fontId = m_source.MenuFontId();
    if (m_fontId == -1)
        return EmptyFont();
    // Kept in a member because a reference to it is returned; while it is empty, m_font stays
    // unset and the next call asks again.
    m_answer = m_source.GetFont(m_fontId);
    if (!m_answer)
        return m_answer;
    m_font = m_answer;
    OnFontChanged();
    return m_font;
}

void MiniMenuSkin::OnFontChanged()
{
    int32_t a = m_font ? m_font->ascent : 0;
    int32_t b = m_font ? m_font->descent : 0;
    m_lineHeight = a + b;
    m_metricA = a + 1;
    m_metricB = b + 1;
}

} // namespace hvn
