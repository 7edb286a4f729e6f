#pragma once

#include "app/AppMode.h"
#include "scene/HintManager.h"

#include <cstdint>

namespace hvn {

struct Subsystems;

// What the hints have of the application: the clock and tick, the current scene, the characters
// they point at, read from the player and NPC tables as they are at each call, the world render's
// main view with its icon canvas (AppWorldEntityViews), and the arrows' models built from the
// models archive once the character models hold a request context; the application's overlay list.
// Main thread only.
class AppHintServices final : public HintServices, public HintTargets {
public:
    explicit AppHintServices(Subsystems& subsystems) : m_subsystems(subsystems) {}

    // WorldEntityServices
    [[nodiscard]] uint64_t NowMilliseconds() const override;
    [[nodiscard]] int32_t TickCount() const override;
    // The application's overlay list, which the arrows' models join.
    [[nodiscard]] OverlayInstanceList* Overlays() override;
    [[nodiscard]] bool ResolveView(RenderSubmission& submission, WorldViewInfo& view) override;
    void SubmitModel(Model& model, RenderSubmission& submission) override;
    [[nodiscard]] WorldIconCanvas* IconCanvas() override;

    // HintServices
    [[nodiscard]] SceneRef CurrentScene() override;
    [[nodiscard]] bool RendererReady() const override;
    [[nodiscard]] ArchiveStatus LoadArrowModel(int32_t group, SharedPtr<Model>& out) override;
    [[nodiscard]] bool HintIcon(int32_t index, WorldIcon& out) override;

    // HintTargets
    [[nodiscard]] SceneEntity* LocalCharacter() override;
    [[nodiscard]] SceneEntity* FindNpc(int32_t index) override;
    [[nodiscard]] SceneEntity* FindPlayer(int32_t index) override;
    [[nodiscard]] float CharacterHeight(SceneEntity& character) override;

private:
    Subsystems& m_subsystems;
};

// Takes every hint icon and arrow away on each mode change, whichever the two modes are; the
// requests waiting stay.
//
// Main thread only.
class HintManagerModeLink final : public AppModeListener {
public:
    explicit HintManagerModeLink(HintManager& hints) : m_hints(hints) {}
    void OnModeChanged(AppMode, AppMode next) override { m_hints.OnModeChanged(int32_t(next)); }

private:
    HintManager& m_hints;
};

} // namespace hvn
