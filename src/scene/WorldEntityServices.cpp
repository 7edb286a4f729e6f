/*
 * Draws an icon under a temporary clip: WindowSize overwrites only the width and height of the
 * copy, so the clip's corner stays.
 */
#include "scene/WorldEntityServices.h"

namespace hvn {

void DrawIconInWindow(WorldIconCanvas& canvas, const WorldIcon& icon, float x1, float y1, float x2, float y2,
                      uint32_t colour)
{
    const WorldIconCanvas::Clip saved = canvas.GetClip();
    WorldIconCanvas::Clip wide = saved;
    canvas.WindowSize(wide.width, wide.height);
    canvas.SetClip(wide);
    canvas.DrawIcon(icon, x1, y1, x2, y2, colour);
    canvas.SetClip(saved);
}

} // namespace hvn
