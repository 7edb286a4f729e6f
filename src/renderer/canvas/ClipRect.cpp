/*
 * Restores a saved clip rectangle, passing its edges as position and size.
 */
#include "renderer/canvas/ClipRect.h"

#include "renderer/canvas/Canvas2D.h"

namespace hvn {

void ClipRect::Apply(Canvas2D& canvas) const
{
    canvas.SetClipRect(left, top, right - left, bottom - top);
}

} // namespace hvn
