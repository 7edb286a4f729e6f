#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"

#include <cstdint>
#include <vector>

namespace hvn {

class AssetHandle;
class Model;

// One model slot of the renderer: the model definition (registry type 29) it shows, negative for
// an unused slot, and the model once it is built with its textures.
struct RenderModelSlot {
    int32_t definitionId { -1 };
    SharedPtr<Model> model;
};

// How the slots' models are asked for: Ready with the built model in the handle, Pending while it
// builds, NotFound for a definition without one (or while the registry is not ready).
class RenderModelSlotSource {
public:
    virtual ~RenderModelSlotSource() = default;
    [[nodiscard]] virtual ArchiveStatus RequestModel(int32_t definitionId, AssetHandle& handle) = 0;
};

// The renderer's model slots, which the scene's tick fills as their models arrive.
// Main thread only.
struct RenderModelSlots {
    // Every used slot without a model asks for it once; a built model whose textures have all
    // arrived goes into its slot. Nothing is held between calls: each call asks afresh.
    void FinishPending();

    std::vector<RenderModelSlot> slots;
    RenderModelSlotSource* source { nullptr };
};

} // namespace hvn
