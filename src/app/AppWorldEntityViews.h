#pragma once

#include "core/CameraMatrices.h"
#include "scene/WorldEntityServices.h"

#include <cstdint>
#include <vector>

namespace hvn {

struct RenderSubmission;

// Icons over the world as the main view's collection asks for them: kept in order, with the
// window size they were placed against, and drawn on the real canvas once the world is in the
// window. The scene's collection runs between the passes' GL work, where the 2D canvas may not
// flush. Main thread only.
class DeferredIconCanvas final : public WorldIconCanvas {
public:
    struct Draw {
        WorldIcon icon;
        float x1 { 0.0f };
        float y1 { 0.0f };
        float x2 { 0.0f };
        float y2 { 0.0f };
        uint32_t colour { 0 };
    };

    // The window's size in canvas units the icons are placed against; the clip goes back to off.
    void Begin(int32_t windowWidth, int32_t windowHeight);
    [[nodiscard]] Clip GetClip() const override { return m_clip; }
    void SetClip(const Clip& clip) override { m_clip = clip; }
    void WindowSize(int32_t& width, int32_t& height) const override;
    void DrawIcon(const WorldIcon& icon, float x1, float y1, float x2, float y2, uint32_t colour) override;

    // Draws every kept icon on `canvas` with its clip widened to the window, then forgets them.
    void Replay(WorldIconCanvas& canvas);
    [[nodiscard]] const std::vector<Draw>& Draws() const { return m_draws; }

private:
    Clip m_clip;
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    std::vector<Draw> m_draws;
};

// The main view as the entities the server adds to the world (item stacks, markers, hint icons
// and arrows, spot effects and projectiles) see it in the running client. The world render opens the view with its camera and
// size before the scene's collection and closes it after; a submission is the main view's when
// its passes hold the forward pass, which only the main colour view collects once a frame. That
// view carries the overlay bit (markers and hint icons draw there, icons through the deferred
// canvas); every other view is a secondary one, which these entities leave out. The models filed
// into the main view since it opened are listed, for the application's checks. Main thread only.
class AppWorldEntityViews {
public:
    // Opens the main view: its matrices and its viewport in canvas units (origin top left).
    void BeginView(const CameraMatrices& camera, int32_t width, int32_t height);
    void EndView() { m_open = false; }

    // The view `submission` collects for; false without a draw target.
    [[nodiscard]] bool Resolve(const RenderSubmission& submission, WorldViewInfo& view) const;
    // The model, placed by its combined matrix, handed to the submission's draw target.
    void Submit(Model& model, RenderSubmission& submission);
    // The icon canvas while the main view is open; null otherwise.
    [[nodiscard]] WorldIconCanvas* IconCanvas() { return m_open ? &m_icons : nullptr; }

    // Draws the icons the main view kept on `canvas`.
    void DrawIcons(WorldIconCanvas& canvas) { m_icons.Replay(canvas); }

    // The models filed into the main view since it last opened, in order.
    [[nodiscard]] const std::vector<const Model*>& FiledModels() const { return m_filed; }
    [[nodiscard]] bool WasFiled(const Model* model) const;
    [[nodiscard]] const DeferredIconCanvas& Icons() const { return m_icons; }

private:
    CameraMatrices m_camera {};
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    bool m_open { false };
    DeferredIconCanvas m_icons;
    std::vector<const Model*> m_filed;
};

} // namespace hvn
