#pragma once

#include "scene/MarkerEntity.h"

#include <functional>

namespace hvn {

class AppWorldEntityViews;

// What markers have of the running client: the frame clock and tick, the main view of the world
// render (AppWorldEntityViews), the current scene, the build of an empty model from the models
// archive and the application's overlay list. The hooks are asked at each call, since the objects behind them come and go with the
// renderer. Main thread only.
class AppMarkerServices final : public MarkerServices {
public:
    struct Hooks {
        std::function<SceneRef()> currentScene;
        // Builds the empty model from its file; NotFound while there is nothing to build with.
        std::function<ArchiveStatus(Model&)> loadModel;
        // The application's overlay list, which the markers' models join; null: none.
        OverlayInstanceList* overlays = nullptr;
    };

    AppMarkerServices(AppWorldEntityViews& views, Hooks hooks) : m_views(views), m_hooks(std::move(hooks)) {}

    [[nodiscard]] uint64_t NowMilliseconds() const override;
    [[nodiscard]] int32_t TickCount() const override;
    [[nodiscard]] OverlayInstanceList* Overlays() override { return m_hooks.overlays; }
    [[nodiscard]] bool ResolveView(RenderSubmission& submission, WorldViewInfo& view) override;
    void SubmitModel(Model& model, RenderSubmission& submission) override;
    [[nodiscard]] WorldIconCanvas* IconCanvas() override;

    [[nodiscard]] SceneRef CurrentScene() override;
    [[nodiscard]] ArchiveStatus LoadModelData(Model& model) override;

private:
    AppWorldEntityViews& m_views;
    Hooks m_hooks;
};

} // namespace hvn
