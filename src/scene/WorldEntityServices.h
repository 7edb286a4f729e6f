#pragma once

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>

namespace hvn {

class Model;
class OverlayInstanceList;
struct RenderSubmission;

// The view a render submission collects for, as the server-added entities (item stacks, markers,
// hint icons and arrows, followers) test it: its two flag words, its matrices and the viewport
// of the world view in canvas pixels.
struct WorldViewInfo {
    // Flag bits of the first word.
    static constexpr uint32_t kFlagSecondary = 0x01;
    static constexpr uint32_t kFlagShadow = 0x04;
    static constexpr uint32_t kFlagOverlay = 0x10;
    // Bit of the second word that keeps screen icons out of a view.
    static constexpr uint32_t kSecondNoIcons = 0x10;

    uint32_t flags { 0 };
    uint32_t secondFlags { 0 };
    Matrix44 view;
    Matrix44 projection;
    // view x projection, the matrix a world point is projected with.
    Matrix44 viewProjection;
    int32_t viewportX { 0 };
    int32_t viewportY { 0 };
    int32_t viewportWidth { 0 };
    int32_t viewportHeight { 0 };
};

// An interface graphic drawn over the world: its atlas entry and its size in pixels. Without an
// entry, or without area, it is not valid and nothing is drawn.
struct WorldIcon {
    SpriteRefPtr sprite;
    int32_t width { 0 };
    int32_t height { 0 };

    [[nodiscard]] bool IsValid() const { return sprite && width > 0 && height > 0; }
};

// The 2D canvas as icons over the world draw on it: the clip rectangle (x, y, width, height;
// width -1 when clipping is off), the window's size in canvas units (the output size undone by
// the display scale) and one textured rectangle. Main thread.
class WorldIconCanvas {
public:
    struct Clip {
        int32_t x { 0 };
        int32_t y { 0 };
        int32_t width { -1 };
        int32_t height { -1 };
    };

    virtual ~WorldIconCanvas() = default;
    [[nodiscard]] virtual Clip GetClip() const = 0;
    virtual void SetClip(const Clip& clip) = 0;
    virtual void WindowSize(int32_t& width, int32_t& height) const = 0;
    // Draws the icon's texture over (x1, y1)-(x2, y2), truncated to whole pixels, in `colour`
    // (0xRRGGBBAA).
    virtual void DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour) = 0;
};

// Draws one icon with the clip widened to the whole window from the clip's top-left corner, then
// puts the caller's clip back.
void DrawIconInWindow(WorldIconCanvas& canvas, const WorldIcon& icon, float x1, float y1, float x2, float y2,
                      uint32_t colour);

// What the server-added entities need of the application beyond their scene: the frame clock,
// the tick's overlay list, the view of a render submission with the hand-over of a model to its
// render lists, and the canvas icons are drawn on. The application (or a test) provides one.
// Main thread.
class WorldEntityServices {
public:
    virtual ~WorldEntityServices() = default;
    // The frame clock in milliseconds.
    [[nodiscard]] virtual uint64_t NowMilliseconds() const = 0;
    // The application's tick counter (20 ms ticks).
    [[nodiscard]] virtual int32_t TickCount() const = 0;
    // This tick's list of models whose animation frames the world render starts; may be null.
    [[nodiscard]] virtual OverlayInstanceList* Overlays() = 0;
    // The view a submission is for; false when it is none these entities draw into.
    [[nodiscard]] virtual bool ResolveView(RenderSubmission& submission, WorldViewInfo& view) = 0;
    // Adds a finalised model's parts, placed by its combined matrix, to the submission's lists.
    virtual void SubmitModel(Model& model, RenderSubmission& submission) = 0;
    // The canvas icons go to; null while there is none.
    [[nodiscard]] virtual WorldIconCanvas* IconCanvas() = 0;
};

} // namespace hvn
