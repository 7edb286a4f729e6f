#pragma once

#include "app/AppMode.h"
#include "scene/ItemStackEntity.h"
#include "scene/square/SceneryPlacement.h"

#include <cstdint>
#include <functional>

namespace hvn {

class AppWorldEntityViews;
class ConfigDefinitions;
struct ModelRequestContext;

// Tells one of the registries bound to the map region of every mode change: the registry
// forgets what it holds and its kept region becomes empty.
//
// Main thread only.
class RegionRegistryModeLink final : public AppModeListener {
public:
    explicit RegionRegistryModeLink(std::function<void()> onModeChange) : m_onModeChange(std::move(onModeChange)) {}
    void OnModeChanged(AppMode, AppMode) override
    {
        if (m_onModeChange)
            m_onModeChange();
    }

private:
    std::function<void()> m_onModeChange;
};

// What the item stacks on the tiles have of the application: the clock and the tick count,
// the item definitions of the registry (the worth order of a stack, whether an item stacks, the
// models of the shown items) and the world render's main view, which their models are filed
// into, and the application's overlay list. There is no screen-bounds pass or highlight yet.
//
// Main thread only.
class AppItemStackServices final : public ItemStackServices {
public:
    struct Hooks {
        // The registry, or null while there is none; asked each time (it comes and goes).
        std::function<const ConfigDefinitions*()> definitions;
        // Milliseconds of the application's clock.
        std::function<uint64_t()> clock;
        // The application's tick length in milliseconds.
        uint32_t tickMs { 20 };
        // The main view; null: no view resolves and nothing is drawn.
        AppWorldEntityViews* views { nullptr };
        // What the models are built with; null while there is nothing to build them with (the
        // models are then Pending).
        std::function<const ModelRequestContext*()> models;
        // The application's overlay list, which the shown models join; null: none.
        OverlayInstanceList* overlays { nullptr };
    };

    explicit AppItemStackServices(Hooks hooks) : m_hooks(std::move(hooks)) {}

    [[nodiscard]] uint64_t NowMilliseconds() const override;
    [[nodiscard]] int32_t TickCount() const override;
    [[nodiscard]] OverlayInstanceList* Overlays() override { return m_hooks.overlays; }
    [[nodiscard]] bool ResolveView(RenderSubmission& submission, WorldViewInfo& view) override;
    void SubmitModel(Model& model, RenderSubmission& submission) override;
    [[nodiscard]] WorldIconCanvas* IconCanvas() override { return nullptr; }

    [[nodiscard]] bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override;
    [[nodiscard]] uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    [[nodiscard]] bool ModeOneHighlighting() const override { return false; }
    [[nodiscard]] bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    [[nodiscard]] ArchiveStatus RequestItemModel(int32_t itemId, int32_t amount, AssetHandle& handle) override;

private:
    Hooks m_hooks;
};

// The object definitions of whichever registry the application holds at the time: NotFound
// while it has none.
//
// Main thread only.
class AppObjectDefinitions final : public SceneryDefinitionLookup {
public:
    explicit AppObjectDefinitions(std::function<const ConfigDefinitions*()> registry)
        : m_registry(std::move(registry))
    {
    }
    [[nodiscard]] ArchiveStatus Find(int32_t id, SharedPtr<SceneryDefinition>& out) override;

private:
    std::function<const ConfigDefinitions*()> m_registry;
};

} // namespace hvn
