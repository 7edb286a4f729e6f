/*
 * Fetches a menu font's face on demand and takes the row metrics from it once. GetFont asks the
 * skin, whose font source parks the face in `arrived`; GetFont then moves it into m_face, and
 * later calls return at once.
 */
#include "ui/FontHolder.h"

#include "core/HeapShared.h"
#include "text/FontFace.h"

#include <utility>

namespace hvn {

FontHolder::FontHolder(FaceSource source, DefaultFont defaultFont, int32_t fontId)
    : m_fonts(std::move(source), std::move(defaultFont))
    , m_skin(m_fonts, fontId)
{
}

SharedPtr<MenuFont> FontHolder::SkinFonts::GetFont(int32_t id)
{
    SharedPtr<FontFace> face = m_source ? m_source(id) : SharedPtr<FontFace>();
    if (!face)
        return SharedPtr<MenuFont>();
    arrived = std::move(face);
    return MakeHeapShared<MenuFont>(MenuFont {arrived->lineHeight, arrived->auxMetric1});
}

const SharedPtr<FontFace>& FontHolder::GetFont()
{
    if (m_face)
        return m_face;
    if (!m_skin.GetFont())
        return m_face;
    // The skin has just cached the face the source answered: its metrics are the rows'.
    m_face = std::exchange(m_fonts.arrived, SharedPtr<FontFace>());
    m_rowHeight = m_skin.LineHeight();
    marginA = m_skin.MetricA();
    marginB = m_skin.MetricB();
    return m_face;
}

int32_t FontHolder::LineHeight() const
{
    return m_face ? m_face->lineHeight : 0;
}

int32_t FontHolder::Header(int32_t fallback) const
{
    if (!HasFontId())
        return fallback;
    // With a font id but no face yet, LineHeight is 0 and the answer is 6, not the fallback.
    return LineHeight() + 6;
}

} // namespace hvn
