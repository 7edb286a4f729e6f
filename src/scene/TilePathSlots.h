#pragma once

#include "scene/ModelEntity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvn {

// The eight tile paths the server shows (model entities of kind 14), each owning its entity and
// the entity's node. Every change of the application mode, and the world reset, let them all go:
// each path drops its model and leaves the scene before it is destroyed, so that no node of it
// stays in a scene that outlives the slots. The slots are their paths' host: what a path asks of
// the application comes through the hooks the application installs. Main thread only.
class TilePathSlots final : public ModelPathHost {
public:
    static constexpr int32_t kSlots = 8;

    // Each hook may be empty: no scene, models not drawn, nothing loads.
    struct Hooks {
        std::function<SceneRef()> currentScene;
        std::function<bool()> modelRenderingEnabled;
        std::function<ArchiveStatus(int32_t modelId, SharedPtr<Model>& out)> loadModel;
        std::function<WorldEntityServices*()> followerServices;
    };

    TilePathSlots() = default;
    // Lets every path go as Clear does: a scene may outlive the slots.
    ~TilePathSlots() { Clear(); }
    TilePathSlots(const TilePathSlots&) = delete;
    TilePathSlots& operator=(const TilePathSlots&) = delete;

    // Puts a path in a slot, letting go of the one there first; false, with the entity and its
    // node destroyed, outside 0..7.
    bool Set(int32_t slot, std::unique_ptr<ModelEntity> entity);
    // The path of a slot; null for an empty slot or one outside 0..7.
    [[nodiscard]] ModelEntity* Slot(int32_t slot) const;
    // Every held path, in slot order: its model is dropped and its node leaves its parent, then
    // the entity and its node are destroyed and the slot is empty.
    void Clear();

    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The world tick's pass: while models are drawn, every path without a model asks for it.
    void RequestModels();

    // ModelPathHost.
    [[nodiscard]] SceneRef CurrentScene() override;
    [[nodiscard]] bool ModelRenderingEnabled() override;
    [[nodiscard]] ArchiveStatus LoadPathModel(int32_t modelId, SharedPtr<Model>& out) override;
    [[nodiscard]] WorldEntityServices* FollowerServices() override
    {
        return m_hooks.followerServices ? m_hooks.followerServices() : nullptr;
    }
    [[nodiscard]] const float* HeightOffset() override { return &heightOffset; }

    // What every follower adds to its point's height.
    float heightOffset = 0.0f;

private:
    // Releases the path, destroys it, then gives its node back.
    struct PathRelease {
        void operator()(ModelEntity* entity) const;
    };
    using OwnedPath = std::unique_ptr<ModelEntity, PathRelease>;

    std::array<OwnedPath, kSlots> m_slots;
    Hooks m_hooks;
};

} // namespace hvn
