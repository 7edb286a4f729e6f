#include "ui/ClickMarker.h"

namespace hvn {

void ClickMarker::Start(int32_t kind, float x, float y)
{
    if (kind != 1 && kind != 2) {
        Clear();
        return;
    }
    m_kind = kind;
    m_x = x;
    m_y = y;
    m_elapsedTicks = 0;
}

void ClickMarker::Clear()
{
    m_kind = 0;
    m_x = 0.0f;
    m_y = 0.0f;
    m_elapsedTicks = 0;
}

bool ClickMarker::CurrentFrame(int32_t imageCount, Frame& out)
{
    if (m_kind == 0)
        return false;
    const int32_t half = imageCount / 2;
    const int32_t index = m_elapsedTicks / m_ticksPerImage;
    // A sprite of fewer than two images has no half to show: the marker ends at once.
    if (index >= half) {
        Clear();
        return false;
    }
    out.image = m_kind == 1 ? index : half + index;
    uint32_t alpha = 0xff;
    if (m_fade)
        alpha = uint32_t(int32_t(255.0f - 255.0f * float(index) / float(half)));
    out.colour = 0xffffff00u | alpha;
    return true;
}

} // namespace hvn
