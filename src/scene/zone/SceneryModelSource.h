#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstdint>

namespace hvn {

class AnimationSource;
struct ModelRenderContext;
class AssetHandle;
class SceneryDefinition;

// What the scenery zones need of the renderer and the definition registry: whether models can be
// built at all, the models of scenery definitions by placement type and rotation, and the
// definitions themselves by id. The application implements it over its renderer and registry;
// tests over hand-made definitions and models. Main thread only.
class SceneryModelSource {
public:
    virtual ~SceneryModelSource() = default;

    // Whether the renderer can build models now (its tables are loaded).
    [[nodiscard]] virtual bool IsReady() const = 0;
    // Requests the definition's model for this placement type and rotation into the handle:
    // Ready once the handle holds the built model, Pending while it builds, NotFound when the
    // definition has no model for it.
    [[nodiscard]] virtual ArchiveStatus RequestModel(AssetHandle& handle, const SceneryDefinition& definition,
                                                     uint8_t type, uint8_t rotation, bool creatorFlag) = 0;
    // The definition of an object id: Ready with it, Pending while it loads, NotFound for none.
    [[nodiscard]] virtual ArchiveStatus FindDefinition(int32_t objectId, SharedPtr<SceneryDefinition>& out) = 0;
    // Where the animation states of animated objects load their animations; null: objects are
    // shown without animating.
    [[nodiscard]] virtual AnimationSource* Animations() { return nullptr; }
    // The renderer's side of model builds, whose tables the band jobs merge their groups with;
    // null: groups merge without material tables or compressed atlases.
    [[nodiscard]] virtual const ModelRenderContext* Renderer() const { return nullptr; }
};

} // namespace hvn
