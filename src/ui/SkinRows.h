#pragma once

#include "ui/PressFade.h"

#include <cstdint>

namespace hvn {

class Canvas2D;
class GraphicProperties;
struct NineSliceSkin;

// Draws the eight-row skin sprite of a button or check box over a box with the weights of its
// press and hover animation: the press row follows `pressSelected`, the others `restSelected`.
// Nothing is drawn while the block's atlas entry is not placed.
// The nine-slice description of a skin block: its colour, alpha, edges and tiling flag.
[[nodiscard]] NineSliceSkin NineSliceOf(const GraphicProperties& skin);

void DrawSkinRows(Canvas2D& canvas, const GraphicProperties& skin, int32_t x, int32_t y, int32_t width,
                  int32_t height, uint32_t colour, uint8_t opacity, bool disabled, const PressFade::Weights& weights,
                  bool pressSelected, bool restSelected);

} // namespace hvn
