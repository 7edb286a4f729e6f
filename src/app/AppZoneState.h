#pragma once

#include "app/AppMode.h"
#include "scene/ItemStackEntity.h"
#include "scene/square/SceneryPlacement.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ConfigDefinitions;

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
// and the item definitions of the registry (the worth order of a stack, whether an item
// stacks). No view draws stacks yet, so no view resolves, nothing is submitted, there is no
// overlay list, icon canvas or highlight.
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
    };

    explicit AppItemStackServices(Hooks hooks) : m_hooks(std::move(hooks)) {}

    [[nodiscard]] uint64_t NowMilliseconds() const override;
    [[nodiscard]] int32_t TickCount() const override;
    [[nodiscard]] OverlayInstanceList* Overlays() override { return nullptr; }
    [[nodiscard]] bool ResolveView(RenderSubmission&, WorldViewInfo&) override { return false; }
    void SubmitModel(Model&, RenderSubmission&) override {}
    [[nodiscard]] WorldIconCanvas* IconCanvas() override { return nullptr; }

    [[nodiscard]] bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override;
    [[nodiscard]] uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    [[nodiscard]] bool ModeOneHighlighting() const override { return false; }
    [[nodiscard]] bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }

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
