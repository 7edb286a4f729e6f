#pragma once

#include "archive/ArchiveStatus.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "definitions/AnimationSetDefinition.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

class AppearancePartDefinitions;
class AssetHandle;
struct ModelRequestContext;
class OverlayInstanceList;
class ParticleBatchFinder;
class SceneEntity;
class SceneView;
class TransformableDefinition;

// The view a character's screen bounds are projected with, and the scene's list of screen
// targets it feeds (never past its capacity).
struct CharacterScreenView {
    Matrix44 view;
    Matrix44 projection;
    int32_t width { 0 };
    int32_t height { 0 };
    int32_t currentLevel { 0 };
    std::vector<SharedPtr<SceneEntity>>* targets { nullptr };
    size_t capacity { 0 };
};

// What characters need of the application beyond their scene: the models of their definitions,
// the frame counter and particle batches their animated models use, and the screen-bounds pass.
// The creator of a character hands it one; without one a character requests no model and
// submits no screen bounds. Main thread.
class CharacterServices {
public:
    virtual ~CharacterServices() = default;

    // The model of a character definition into `handle`: its primary model list, or with
    // `alternative` the list the animated model is built from. Ready when the handle holds the
    // model (or a request that becomes it), Pending while it is built, NotFound when it cannot be.
    [[nodiscard]] virtual ArchiveStatus RequestDefinitionModel(const TransformableDefinition& definition,
                                                               bool alternative, AssetHandle& handle) = 0;
    // The application's frame counter (animation frames and completion tickets).
    [[nodiscard]] virtual int32_t FrameCounter() const = 0;
    // The frame's time step in seconds, which highlight fades move by.
    [[nodiscard]] virtual float FrameSeconds() const = 0;
    // Where the emitters of animated models find their particle batches; may be null.
    [[nodiscard]] virtual ParticleBatchFinder* ParticleBatches() = 0;
    // The tick's list of animated models that the world render brings up to each frame: a
    // character's shown model joins it at every update, else its animator never runs and the
    // model is drawn in its bind pose. Null where nothing renders the world.
    [[nodiscard]] virtual OverlayInstanceList* Overlays() { return nullptr; }
    // The matrices, size and target list of a screen-bounds pass; false when there is none.
    [[nodiscard]] virtual bool ResolveScreen(SceneView* view, CharacterScreenView& out) = 0;
    // What player appearances are built with: the model requests' renderer, queue and files, and
    // the definitions of body parts and items. Null where the application has none.
    [[nodiscard]] virtual const ModelRequestContext* AppearanceModels() { return nullptr; }
    [[nodiscard]] virtual AppearancePartDefinitions* AppearanceParts() { return nullptr; }
    // The movement set of an id; empty while the definitions are not ready and for an unknown id.
    [[nodiscard]] virtual SharedPtr<AnimationSetDefinition> FindMovementSet(int32_t id)
    {
        (void)id;
        return {};
    }
};

} // namespace hvn
