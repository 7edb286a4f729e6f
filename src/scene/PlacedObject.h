#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "definitions/SceneryDefinition.h"
#include "models/requests/ModelRequest.h"
#include "core/ScreenProjection.h"
#include "scene/ObjectEntity.h"
#include "scene/PlacedObjectServices.h"

#include <cstdint>
#include <optional>

namespace hvn {

class AssetRequestQueue;
class ConfigDefinitions;
class GroundFitRequest;
class PlacementRecord;
class Scene;
class SceneObjectState;
class SceneryDefinition;
class SceneryModelSource;
class SceneryPlacement;
class SceneryZone;
class VariableReader;

// What a view asks of the objects it collects: its flags and its own level.
struct ObjectViewInfo {
    // View flags.
    static constexpr uint32_t kFlagMain = 0x01;
    static constexpr uint32_t kFlagShadow = 0x04;
    static constexpr uint32_t kFlagLevelCulling = 0x10;
    static constexpr uint32_t kFlagOwnLevel = 0x20;

    uint32_t flags { 0 };
    int32_t level { 0 };
};

// The scene services a placed object leans on that live with the object groups and the scene's
// per-tile record. Unset hooks do nothing and answer "done". Main thread only.
struct PlacedObjectHooks {
    // Registers (action 1) or withdraws (action 2) the object's footprint in the scene's per-tile
    // record; true when done or nothing to do, false while the model is loading. Unset: the
    // object's own ApplyFootprintOffset. A hook is told only of withdrawals.
    bool (*readyToShow)(SceneEntity& entity, int32_t action) = nullptr;
    // Decides the entity's shadow word (SceneEntity::shadowWord); false while the map data it
    // needs is missing. Unset: the scene's marked-light proximity test.
    bool (*shadowTest)(Scene& scene, SceneEntity& entity) = nullptr;
    // The application's side of highlighting, drawing and screen bounds; null: none of them.
    PlacedObjectServices* services = nullptr;

    static PlacedObjectHooks& Installed();
};

// One piece of scenery that stands on its own (kind 0): the model of its object definition at a
// tile with the placement's rotation, offset and scale. It switches to the definition variant the
// client variables pick, highlights itself, plays the definition's looping and random ambient
// sounds, culls itself by level and is found, replaced, hidden and removed by the placement
// changes of its zone. Made from a placement (the zone's placement and placement changes) or by
// the placed-model build job with a ready model.
//
// Main thread only; the block pool (1,024 blocks, heap beyond) takes its lock only to hand out
// a block.
class PlacedObject : private AdoptedNodeHolder, public ObjectEntity {
public:
    using DefinitionRef = SharedPtr<ObjectDefinition>;

    // The placement's type, rotation and values (quaternion, offset, scale).
    struct Values {
        ObjectPlacement placement;
        bool creatorFlag { false };
        bool noShadow { false };
        int32_t tileX { 0 };
        int32_t tileZ { 0 };
        int32_t localTileX { 0 };
        int32_t localTileZ { 0 };
    };

    // Random sounds play as voices of this sound kind; the looping sound as kind 1.
    static constexpr int32_t kRandomSoundKind = 2;
    static constexpr int32_t kLoopingSoundKind = 1;
    static constexpr int32_t kRandomSoundValue = 14;
    static constexpr int32_t kLoopingSoundValue = 15;

    // From a placement or a placement change: both references retained, registration flag 1.
    PlacedObject(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId, const Values& values,
                 SharedPtr<PlacementRecord> record, SharedPtr<SceneryPlacement> state);
    // From the placed-model build job with a ready model: the node's local bounds come from the
    // model when they are not empty; registration flag 0.
    PlacedObject(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId, const Values& values,
                 const SharedPtr<Model>& model);
    ~PlacedObject() override;

    // A new object in a block of the pool (the heap when the pool is full) with its weak self
    // reference filled and its upper level set. When ownsNode is set the object gives its node
    // back when it ends.
    [[nodiscard]] static SharedPtr<PlacedObject> Create(SceneNode* node, SceneRef scene, int32_t level,
                                                        int32_t objectId, const Values& values,
                                                        SharedPtr<PlacementRecord> record,
                                                        SharedPtr<SceneryPlacement> state, bool ownsNode,
                                                        int32_t upperLevel = -1);
    // The same for an object the placed-model job built with its model; the object owns its node.
    [[nodiscard]] static SharedPtr<PlacedObject> CreateBuilt(SceneNode* node, SceneRef scene, int32_t level,
                                                             int32_t objectId, const Values& values,
                                                             const SharedPtr<Model>& model);

    // Mode 1 adds the object's footprint contribution to the scene's object height offsets,
    // mode 2 withdraws it. False: not yet, the model is still loading. True when done, also when
    // the object contributes nothing. A contribution is added at most once and withdrawn with
    // the values it was added with.
    bool ApplyFootprintOffset(int32_t mode);
    [[nodiscard]] bool FootprintApplied() const { return m_appliedFootprint.applied; }

    // Scene entity operations.
    [[nodiscard]] bool HasDefinition() const override;
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SetFrameMark(bool mark) override;
    [[nodiscard]] bool HasFrameMark() const override;
    void Dispose() override;
    void StartHighlightPulse(int32_t tick) override;
    void SetHighlightTick(int32_t tick) override;
    [[nodiscard]] bool IsVisibleOnLevel() const override;
    bool UpdateVoicePositions() override;
    void UpdateHighlight(int32_t tick, bool force, float intensity) override;
    void SubmitForRender(RenderSubmission& submission) override;
    void SubmitScreenBounds(SceneView* view, SceneNode& node) override;
    // 1 when the pick query touches the model PreparePick found, or while that model has no
    // triangles (or there is none) its pick box; else 0. Runs on a pick worker: reads only.
    [[nodiscard]] int32_t TestPick(const PickQuery& query) override;
    // The model the pick tests: the posed one while the object animates, else the main model
    // once it is ready; null otherwise. Main thread.
    [[nodiscard]] SharedPtr<Model> PickModel();
    // Keeps PickModel's answer for the pick workers, which must not poll the model's load, and
    // brings the node's world matrix up to date. Main thread, before the pick pass.
    void PreparePick();

    // Object entity operations.
    [[nodiscard]] int32_t GetDefinitionId() const override { return m_objectId; }
    [[nodiscard]] bool IsPlacedObject() const override { return true; }
    void ApplyStateChange(int32_t stateA, int32_t stateB, int32_t tick, int32_t cycle) override;
    [[nodiscard]] const SharedPtr<ObjectDefinition>& GetDefinitionRef() const override;
    [[nodiscard]] const SharedPtr<ObjectDefinition>& GetAlternateDefinitionRef() const override;
    [[nodiscard]] uint8_t GetShape() const override { return m_values.placement.shape; }
    [[nodiscard]] uint8_t GetRotation() const override { return m_values.placement.rotation; }
    void GetPlacement(ObjectPlacement& out) const override { out = m_values.placement; }
    [[nodiscard]] int32_t GetSizeX() const override;
    [[nodiscard]] int32_t GetSizeZ() const override;
    // The linked value kept from the placement: the offset distance of wall decorations.
    [[nodiscard]] int32_t GetModelId() const override { return linkedValue; }

    // Whether a view with these flags takes the object (shadow, main-view and level tests); runs
    // the scene's shadow test once when a shadow view asks.
    [[nodiscard]] bool AdmitToView(const ObjectViewInfo& view);
    // Draws the object into a view it is admitted to: the animated model posed by its state, else
    // the main model placed at the node's world matrix once finalised.
    void SubmitToView(const ObjectViewInfo& view, SceneDrawTarget& target);
    // Projects the node's world bounds for a screen-bounds pass and lists a screen target.
    void ProjectScreenBounds(const ObjectScreenView& view);
    // A current definition that does not refuse picking.
    [[nodiscard]] bool IsPickable() const;
    // The animation to play: the last state change's, else a weighted pick from the current
    // definition's list; -1 for none.
    [[nodiscard]] int32_t GetAnimationId() const;
    // Walks the (id, weight) pairs taking `draw` off each weight until it is at most one; nothing
    // when the draw is past every weight.
    [[nodiscard]] static std::optional<int32_t>
    PickWeightedAnimation(const Vector<SceneryDefinition::WeightedId>& list, int32_t draw);
    // A draw of 0..65534 from the C library generator, as GetAnimationId uses it.
    [[nodiscard]] static int32_t DrawAnimationWeight();
    // The single animation of the current (else base) definition's list, or -1.
    [[nodiscard]] int32_t GetFixedAnimationId() const;
    // Plays one random ambient sound and answers the delay before the next.
    int32_t PlayRandomAmbientSound(int32_t soundId, int32_t volume, int32_t mode, int32_t inner, int32_t outer,
                                   int32_t rateLow, int32_t rateHigh, int32_t delayLow, int32_t delayHigh);
    // A value drawn from [low, high) of the shared generator; low for an empty or reversed span.
    [[nodiscard]] static int32_t DrawInRange(int32_t low, int32_t high);

    // Activation steps of the zone pass. PrepareModel: true once the model is final (fitted to
    // the ground by a ground-fit job and adopted, faded in when the scene fades scenery) or the
    // object has none; a model that does not exist settles the object and answers false.
    // PrepareAnimation: true when the animation side needs nothing more this pass.
    bool PrepareModel(SceneryZone* zone, SceneryModelSource& models, AssetRequestQueue* queue, int32_t cornerX,
                      int32_t cornerZ);
    bool PrepareAnimation(SceneryModelSource& models);
    // The single animation of the current (else base) definition as the primary animation.
    void StartDefaultAnimation();
    // Settles the object (current state := target state).
    void Settle() { detailBand = targetDetailBand; }
    [[nodiscard]] bool IsSettled() const { return detailBand == targetDetailBand; }

    // The base definition and the registry pair handed to the variant resolution.
    void SetBaseDefinition(const DefinitionRef& definition);
    void SetCurrentDefinition(const DefinitionRef& definition) { m_currentDefinition = definition; }
    [[nodiscard]] VariableReader* Variables() const { return m_variables; }
    void SetRegistry(ConfigDefinitions* definitions, VariableReader* variables)
    {
        m_definitions = definitions;
        m_variables = variables;
    }
    [[nodiscard]] const DefinitionRef& BaseDefinition() const { return m_baseDefinition; }
    [[nodiscard]] const DefinitionRef& CurrentDefinition() const { return m_currentDefinition; }
    [[nodiscard]] const Values& PlacementValues() const { return m_values; }
    [[nodiscard]] const SharedPtr<PlacementRecord>& Record() const { return m_record; }
    [[nodiscard]] const SharedPtr<SceneryPlacement>& PlacementState() const { return m_placementState; }
    void ReleasePlacementRecord() { m_record = SharedPtr<PlacementRecord>(); }
    [[nodiscard]] SceneObjectState* AnimationState() const { return m_animation; }
    // Takes ownership of the object's animation state.
    void AdoptAnimationState(SceneObjectState* state);
    // Whether the model is not there yet: handle not ready, model not finalised, or the record
    // that made the object not yet applied.
    [[nodiscard]] bool IsStillLoading();
    [[nodiscard]] int32_t StateValue(int32_t index) const { return m_state[index]; }
    // Lets the scene go when the object leaves its zone.
    void LeaveScene() { DropScene(); }
    // Stops showing and updating the object while it stays in its list: sets the removed flag and
    // withdraws a registered object's footprint.
    void Hide();
    // A zone clear lets go of the placement change that matched the object: the match is cleared,
    // a footprint of shapes 10, 11 and 22 that is not in the scene is registered again (by the
    // object's next update), and the default animation restarts.
    void ResetPlacementMatch();
    // Drops the animation of the last state change and plays the definition's fixed animation
    // from its start.
    void RestartDefaultAnimation();

    int32_t constructedFlag { 1 };
    // Set when a placement change has matched the object (a state change applied to it).
    uint8_t placementMatched { 0 };
    uint8_t bandTag { kNoBand };
    uint8_t fadeSkip { 0 };
    uint8_t flatness { 0 };
    int32_t placementLevel { 0 };
    int32_t groundHeight { -1 };
    int32_t activationWords[2] { 1, 1 };
    int32_t linkedValue { -1 };
    uint8_t offsetFlag { 0 };
    uint8_t removed { 0 };
    // The byte scripts set on the object for themselves; nothing in the scene reads it.
    uint8_t scriptFlag { 0 };
    int32_t pendingFootprintAction { 1 };
    int32_t registered { 0 };
    int32_t shownId { -1 };
    SharedPtr<PlacementRecord> replacementRecord;
    Matrix44 localMatrix;
    uint8_t hasLocalMatrix { 0 };
    Matrix44 combinedMatrix;
    uint8_t combinedMatrixValid { 0 };
    AssetHandle mainModel;
    AssetHandle modelRequest;
    AssetHandle animationModel;
    uint8_t modelChanged { 0 };
    // The ground-fit job building the object's model, while one runs.
    SharedPtr<GroundFitRequest> groundFitJob;
    uint8_t shadowTestDone { 0 };
    // The shadow word the scene's shadow test decides: 1 draws into shadow views.
    int32_t shadowWord { 1 };
    ObjectHighlightFade highlight;
    uint8_t alternativeStyle { 0 };
    // The node's world box on the screen after the last screen-bounds pass: its upright centre
    // line and its bounding sphere's circle.
    ScreenBounds screenBounds;
    ScreenSphere screenCircle;
    int32_t randomSoundCountdown { 0 };

private:
    void InitCommon();
    void ResolveVariant();
    // Adds the requested footprint contribution once the model allows it.
    void SettleFootprint();
    void WithdrawFootprint();
    void UpdateAnimation(int32_t tick, const Matrix44& matrix);
    void UpdateModelHighlight();
    [[nodiscard]] Model* HighlightedModel() const;
    void UpdateRandomSound(int32_t time);
    void FadeOutLoopingVoices();
    [[nodiscard]] bool RandomSoundPlaying() const;
    [[nodiscard]] bool FootprintTilesHaveFlag(const Scene& scene, int32_t level, bool anyInMask) const;
    [[nodiscard]] bool AnimationReady(int32_t queued) const;
    [[nodiscard]] const Model* ShownModel() const;

    int32_t m_objectId;
    Values m_values;
    ConfigDefinitions* m_definitions { nullptr };
    VariableReader* m_variables { nullptr };
    DefinitionRef m_baseDefinition;
    DefinitionRef m_currentDefinition;
    DefinitionRef m_resolvedVariant;
    SharedPtr<SceneryPlacement> m_placementState;
    SharedPtr<PlacementRecord> m_record;
    SceneObjectState* m_animation { nullptr };
    // What PreparePick found; the pick workers read it.
    SharedPtr<Model> m_pickModel;
    int32_t m_state[4] { -1, 0, 0, 0 };
    // The footprint contribution in the scene, as it was added.
    struct AppliedFootprint {
        bool applied { false };
        int32_t level { 0 };
        int32_t tileX { 0 };
        int32_t tileZ { 0 };
        int32_t sizeX { 0 };
        int32_t sizeZ { 0 };
        int32_t firstAdd { 0 };
        int32_t secondAdd { 0 };
    } m_appliedFootprint;
};

} // namespace hvn
