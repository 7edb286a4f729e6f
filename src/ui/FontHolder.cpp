#include "ui/FontHolder.h"

#include "text/FontFace.h"

#include <utility>

namespace hvn {

FontHolder::FontHolder(FaceSource source, int32_t defaultFontId, int32_t fontId)
    : m_source(std::move(source))
    , m_defaultFontId(defaultFontId)
    , m_fontId(fontId)
{
}

const SharedPtr<FontFace>& FontHolder::GetFont()
{
    if (m_face)
        return m_face;
    if (m_fontId == -1)
        m_fontId = m_defaultFontId;
    if (m_fontId == -1 || !m_source)
        return m_face;
    m_face = m_source(m_fontId);
    if (m_face)
        UpdateMetrics(*m_face);
    return m_face;
}

void FontHolder::UpdateMetrics(const FontFace& face)
{
    m_rowHeight = face.lineHeight + face.auxMetric1;
    marginA = face.lineHeight + 1;
    marginB = face.auxMetric1 + 1;
}

void FontHolder::SetFontId(int32_t fontId)
{
    m_fontId = fontId;
    m_face.Reset();
    m_rowHeight = 0;
}

int32_t FontHolder::LineHeight() const
{
    return m_face ? m_face->lineHeight : 0;
}

int32_t FontHolder::Header(int32_t fallback) const
{
    if (!HasFontId())
        return fallback;
    return LineHeight() + 6;
}

} // namespace hvn
