#pragma once

#include "archive/ArchiveStatus.h"
#include "models/requests/ModelRequest.h"
#include "scene/SceneObjectState.h"

#include <cstdint>
#include <vector>

namespace hvn {

class MovementController;

// Where a character came to rest: set when an animation ends after its movement is over.
struct RestingRecord {
    uint64_t word { 0 };
    double x { 0.0 };
    double y { 0.0 };
    double z { 0.0 };
};

// What the animation state of a character needs of its character. The character implements it;
// the state holds it for the character's lifetime. Main thread only.
class CharacterStateHost {
public:
    virtual ~CharacterStateHost() = default;

    // Animation ids the character waits to see end; emptied when one of them ends.
    [[nodiscard]] virtual std::vector<int32_t>& ExpectedSequences() = 0;
    // Whether the tick counter has reached both ends of the character's timed movement.
    [[nodiscard]] virtual bool TimedMovementOver() const = 0;
    // The character's movement controller; null only while it has none.
    [[nodiscard]] virtual MovementController* StepController() = 0;
    // The character's world position.
    virtual void CurrentPosition(float& x, float& y, float& z) const = 0;
    virtual void SetRestingRecord(const RestingRecord& record) = 0;
    // The action animation ended or was stopped: the character drops what it showed with it.
    virtual void OnActionEnded() {}
    // The character's own answer to whether an ended action animation plays on.
    [[nodiscard]] virtual bool ContinueSequence(int32_t animationId) = 0;

    // The character's current model, asked in three steps: begin, fetch (its handle with the
    // archive status of the request), end. End follows every begin.
    virtual void BeginModelRequest() = 0;
    [[nodiscard]] virtual ArchiveStatus FetchModel(AssetHandle*& handle) = 0;
    virtual void EndModelRequest() = 0;
};

// The animation state of a character: its animations show the character's current model (a
// private copy per layer); an ended action tells the character, clears its expected list and,
// when its movement is over, records where it rests. Main thread only.
class CharacterObjectState final : public SceneObjectState {
public:
    CharacterObjectState(CharacterStateHost& host, AnimationSource& source, CompletionTicketRegistry* tickets,
                         FrameComposer* composer);

    void OnAnimationEnded(int32_t animationId) override;
    [[nodiscard]] bool ContinueAction(int32_t animationId) override;
    // Both answer the character's current model whatever the animation, once the animation has a
    // definition; false while the definition or the model is not there.
    [[nodiscard]] bool LoadBaseAnimation(AnimationLoadResult& result, int32_t animationId) override;
    [[nodiscard]] bool LoadActionAnimation(AnimationLoadResult& result, int32_t animationId) override;

    // A model handle and the private copy made of its model.
    struct ModelCache {
        AssetHandle handle;
        SharedPtr<Model> instance;
    };
    [[nodiscard]] const ModelCache& PrimaryCache() const { return m_primary; }
    [[nodiscard]] const ModelCache& SecondaryCache() const { return m_secondary; }
    // Lets both caches go: the next loads ask the character again.
    void ReleaseModelCaches()
    {
        m_primary = ModelCache();
        m_secondary = ModelCache();
    }

private:
    [[nodiscard]] bool LoadModels(ModelCache& cache, AnimationLoadResult& result, int32_t animationId);
    [[nodiscard]] bool FillFromRequest(ModelCache& cache, AnimationLoadResult& result);

    CharacterStateHost& m_host;
    AnimationSource& m_animations;
    ModelCache m_primary;
    ModelCache m_secondary;
};

} // namespace hvn
