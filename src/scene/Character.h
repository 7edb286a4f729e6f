#pragma once

#include "core/HeadingTurn.h"
#include "core/String.h"
#include "core/Matrix44.h"
#include "core/ScreenProjection.h"
#include "gl/GpuResource.h"
#include "scene/CharacterEffectSlots.h"
#include "scene/CharacterObjectState.h"
#include "scene/MovementController.h"
#include "scene/SceneEntity.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hvn {

// What the ordering code is computed from, besides the character: the world's update mode, and
// whether the character is the hint target, the local player's interaction target or the local
// player itself.
struct StateCodeInfo {
    int32_t mode = 0;
    uint8_t hintTarget = 0;
    uint8_t interactionTarget = 0;
    uint8_t localPlayer = 0;
};

class AnimationSetDefinition;
class CharacterServices;
class Model;
class AnimationSource;
class CompletionTicketRegistry;
class FrameClock;
class FrameComposer;
class OverheadStatus;
class SceneNode;
struct AnimationLoadResult;
struct CharacterAnimationRequest;
struct CharacterPairSlots;

// The clock and setting the character's position smoothing reads: the client clock in
// nanoseconds and the position-smoothing setting in milliseconds (0 = never glide).
struct CharacterTiming {
    const FrameClock* clock = nullptr;
    int32_t positionSmoothingMs = 0;

    // The clock's last reading in nanoseconds; 0 without a clock.
    [[nodiscard]] uint64_t NowNanoseconds() const;
};

// A glide of the shown position between two points of the client clock (nanoseconds). An end
// time of 0 means the character stands at the end point.
struct PositionGlide {
    uint64_t startTime = 0;
    uint64_t endTime = 0;
    double start[3] = {0.0, 0.0, 0.0};
    double end[3] = {0.0, 0.0, 0.0};

    [[nodiscard]] Vector3f At(uint64_t now) const;
    void SnapTo(const Vector3f& point);
};

// A scripted move from one point to another between two ticks; ticks -1 when none runs.
struct ForcedMove {
    int32_t level1 = 0;
    Vector3f position1;
    int32_t level2 = 0;
    Vector3f position2;
    int32_t startTick = -1;
    int32_t endTick = -1;
    // Radians.
    float facing = 0.0f;
};

// The grid place of a character: a level and a tile.
struct TileCoordinates {
    int32_t level = 0;
    int32_t x = 0;
    int32_t z = 0;
};

// The node a character stands on: the one its creator gave it, or one of its own with room for
// eight children. Built before the entity part and released after it, so that the entity's end
// still finds its node.
struct CharacterNodeHolder {
    explicit CharacterNodeHolder(SceneNode* given);
    ~CharacterNodeHolder();
    CharacterNodeHolder(const CharacterNodeHolder&) = delete;
    CharacterNodeHolder& operator=(const CharacterNodeHolder&) = delete;

    SceneNode* heldNode;
    bool ownsNode;
};

// A player or a non-player character: a scene entity that walks the server's steps and carries
// up to five effects, marked with its entity key. It hears of device resets as a device
// resource (when a device exists) so that it can drop its models, and answers its animation
// state's questions (its model, where it rests). Main thread only.
class Character : private CharacterNodeHolder, public SceneEntity, public GpuResource, public CharacterStateHost {
public:
    static constexpr uint32_t kNodeChildSlots = 8;

    // `node` null gives the character a node of its own; its owner field names the character.
    Character(int32_t index, EntityKind kind, int32_t level, SceneNode* node = nullptr, SceneRef scene = {});
    ~Character() override;
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    using SceneEntity::Kind;

    [[nodiscard]] int32_t CharacterIndex() const { return m_index; }
    // The pair slots of a data block (CharacterPairSlots.cpp): a flags byte, then for each set
    // bit i a byte A[i] and a big-endian u16 B[i] (0xffff: -1); clear bits and an empty block
    // give -1. False, with every slot -1, for a block shorter than its flags promise.
    [[nodiscard]] static bool DecodePairBlock(const uint8_t* block, size_t size, CharacterPairSlots& out);
    [[nodiscard]] virtual int32_t EntityKey() const = 0;

    // Fills slot `index` (0-4) for a request; false, with nothing changed, for another index.
    [[nodiscard]] bool SetEffectSlot(int32_t index, const EffectPlacement& placement, EffectRequest& request,
                                     EffectSlotHost& host)
    {
        return m_effects.SetEffectSlot(index, EntityKey(), placement, request, host);
    }
    [[nodiscard]] const CharacterEffectSlots& Effects() const { return m_effects; }
    // What a character table does with a character it lets go: its models and animation are
    // dropped (Dispose, ResetAnimation) and its effects go with their slots. The character stays
    // usable; it is only stripped, and lets its scene go. A listed character also leaves its list.
    virtual void Release();
    // What the server's reset of every character in view does to each: the models, the
    // animation and the five effects go, while the character keeps its table entry and its
    // scene and builds what it shows again. Release is this with the scene let go.
    void DisposeShown();
    // The world reset's share of a character that stays in its table: the five effect slots are
    // emptied (their effects destroyed) and the scene is let go; models and animation stay.
    void ReleaseEffectSlots();

    // Where the character stands in the scene, as the effects and projectiles aimed at it read
    // it: its node while the node hangs in a scene (null otherwise) and the level it is drawn on.
    [[nodiscard]] SceneNode* StandingNode() const;
    [[nodiscard]] int32_t RenderLevel() const { return m_renderLevel; }
    void SetRenderLevel(int32_t renderLevel) { m_renderLevel = renderLevel; }

    [[nodiscard]] bool IsCharacter() const override { return true; }
    // The ray from `origin` through `through`, within 100,000 units, against the node's local box
    // placed by its world matrix (slab test).
    [[nodiscard]] bool IntersectsRay(const Vector3f& origin, const Vector3f& through);
    [[nodiscard]] bool TestSegment(const Vector3f& start, const Vector3f& end) override { return IntersectsRay(start, end); }
    [[nodiscard]] int32_t GetEntityIndex() const override { return m_index; }

    // Drops the animation models and the movement set; a current action animation is requested
    // again by the next UpdateState from where its cursor stood, the base animation at once.
    virtual void ResetAnimation();
    // The per-tick state update after Tick: the ordering code, a restarted action, the animation
    // advance and the overhead text's expiry (client milliseconds). True with a shown model.
    bool UpdateState(int32_t frame, int32_t tick, uint64_t nowMs, bool definitionPending);
    // The per-tick update: voices follow, the node takes the shown position and its transform,
    // and after a move the render level is found again: the highest level below the character's
    // whose tiles under the footprint carry flag 4.
    void Update(int32_t tick, int32_t frame);
    // The scene's per-tick walk over its entities: the per-tick update above with the frame
    // counter of the character services (0 without them).
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    // The ordering code of this tick; the base takes no part (0xFFFF).
    [[nodiscard]] virtual uint16_t OrderingCode(int32_t tick) const { return 0xFFFF; }
    // Whether the server keeps this character out of the ordering (and so out of the frame and
    // its overhead marks); never for the base.
    [[nodiscard]] virtual bool IsExcluded() const { return false; }
    // What the world's tick tells the ordering code.
    StateCodeInfo codeInfo;
    uint8_t restartAction = 0;
    // 1 while the character is the local player's own or an online friend's; recomputed by
    // EntityNameTag whenever the friends or ignore list changes.
    uint8_t friendMarker = 0;
    // The byte scripts set on a character for themselves (nothing else reads it).
    uint8_t scriptFlag = 0;
    String overheadText;
    // Client milliseconds; 0 = never.
    int64_t overheadExpiry = 0;
    // The marks and bars over the head, made by the first update block that carries one.
    std::unique_ptr<OverheadStatus> marks;
    void ReleaseGLObjects() override { ResetAnimation(); }
    void OnDeviceReset(int32_t phase) override;

    // Model and view (CharacterModel.cpp).
    //
    // Given by the creator; without services nothing is requested and no screen bounds go out.
    CharacterServices* services = nullptr;
    // Bits of the scene's load flags that the load progress counts besides the model: the
    // model's textures, and its shader programs.
    static constexpr uint64_t kLoadTextures = 0x8;
    static constexpr uint64_t kLoadPrograms = 0x10;
    [[nodiscard]] virtual bool IsHidden() const { return false; }
    // The shared reference the character is held by (empty when made otherwise).
    [[nodiscard]] virtual SharedPtr<Character> SharedCharacter() const { return {}; }
    // The model the animation state shows; null without one.
    [[nodiscard]] Model* ShownModel() const;
    // The pick against the shown model's triangles, placed by the node's world matrix as the
    // main thread last brought it up to date; the pick box while the model has no triangles.
    // 1 on a hit. Runs on a pick worker: reads only.
    [[nodiscard]] int32_t TestPick(const PickQuery& query) override;
    // The same, the first touched mesh deciding on its screen rectangle when `firstHit` is set.
    [[nodiscard]] int32_t TestShownModelPick(const PickQuery& query, bool firstHit) const;
    // Whether the animations and the model are ready to show, with the fraction loaded: an
    // animation layer counts once it neither holds nor waits for an animation or its animation
    // has started; the model counts once it can be drawn, and its textures and programs when the
    // scene's load flags ask for them.
    [[nodiscard]] bool LoadProgress(float& fraction) const;
    [[nodiscard]] float GetLoadProgress() const override;
    // Not hidden, with a shown model that has parts, and on a level the scene shows: the tile is
    // not masked while the scene's hidden-tile mask is active, else the scene shows the
    // character's level or the level it is drawn on.
    [[nodiscard]] bool IsVisibleOnLevel() const override;
    // Draws the shown model snapped to the footprint, when visible, taking part in the ordering
    // and not culled.
    void SubmitForRender(RenderSubmission& submission) override;
    // Projects the node's world bounds and joins the scene's screen targets on the current level.
    void SubmitScreenBounds(SceneView* view, SceneNode& node) override;
    // Screen rectangle of the last screen-bounds pass.
    ScreenBounds screenBounds;
    // Refreshes the node's bounds from the model; the base class has none.
    virtual void UpdateBounds() {}
    // The per-tick highlight of the shown model; the base class shows none.
    using SceneEntity::UpdateHighlight;
    virtual void UpdateHighlight(int32_t tick) { (void)tick; }

    // Movement and placement (CharacterMovement.cpp).
    //
    // Sizes outside 1..kMaxSize tiles are refused (and reported on stderr): they come from
    // definitions and messages, and the per-tile loops over a footprint must stay bounded.
    static constexpr int32_t kMaxSize = 64;
    // A placement this close (in x and in z, on the same level) becomes a walking step.
    static constexpr int32_t kWalkingPlacementRange = 4096;
    // A correction this close (squared distance) glides instead of jumping.
    static constexpr float kGlideRangeSquared = 65536.0f;
    // A placement this close keeps a glide running.
    static constexpr int32_t kKeepGlideRange = 1024;

    // One world tick of movement; true when the character moved along its queue or a forced
    // move. `currentTick` must hold the world's tick.
    virtual bool Tick(int32_t tick);
    // Queues a step from where the character ends up now. `placement` marks the walking steps of
    // a placement.
    void QueueStep(const MovePoint& destination, MoveType speed, bool placement);
    // The newest queued step, or the level and target position with an empty queue; answers the
    // number of queued steps.
    uint32_t GetQueuedEndPosition(MovePoint& out) const;
    // Puts the character at a place: a walking step when it is near, else a jump.
    virtual void PlaceAt(const MovePoint& destination, bool teleport);
    virtual void JumpTo(int32_t tick, const MovePoint& destination, bool teleport);
    // Tile offsets from the newest queued step (or the node), level offsets from the level,
    // delays from baseTick.
    void SetForcedMove(int32_t x1, int32_t z1, int32_t x2, int32_t z2, int32_t levelOffset1, float facing,
                       int32_t levelOffset2, int32_t startDelay, int32_t endDelay, int32_t baseTick);
    // Sets the target position on the ground (+5) and glides there when near.
    void SetPosition(const Vector3f& position) override;
    void SetHeight(float y) override { targetPosition.y = y; }
    // The position to show now.
    [[nodiscard]] Vector3f GetPositionXZ() const;
    // False (and nothing changes) for a size outside 1..kMaxSize.
    bool SetSize(int32_t size);
    [[nodiscard]] int32_t Size() const { return m_size; }
    // Ground height + 5 at a point of a level, measured one level up over a raised tile below
    // level 3; 0 without a scene.
    [[nodiscard]] int32_t GetGroundHeight(int32_t level, const Vector3f& point) const;
    // The south-west tile of the footprint (the tile under the target with wholeTile).
    [[nodiscard]] TileCoordinates GetTileCoordinates(bool wholeTile) const;
    // Between tile centres (for its size) at the node's world position.
    [[nodiscard]] bool IsOffTileCentre() const;
    // Hangs the node under the scene's root and keeps the scene (nothing without a scene root).
    virtual void AttachToScene(const SceneRef& scene);

    [[nodiscard]] MovementController& Movement() const { return *m_movement; }
    // Swaps in a controller of the other kind when `kind` differs; queued steps are collapsed
    // to the newest, where the character is placed first.
    void SetMovementKind(MovementController::Kind kind);

    // Facing (CharacterFacing.cpp). Modes of what the character faces.
    enum class Facing : int32_t { None = -1, Target = 0, Tile = 1, Once = 2, Fixed = 3 };
    static constexpr float kNoDirection = -999.0f;
    static constexpr int32_t kNoTargetKind = 255;
    // The character this one deals with, as the server names it: (index, 1) an NPC, (index, 2) a
    // player, (-1, kNoTargetKind) none. The same index and kind keep the reference the world
    // update resolved; anything else drops it, so the next update resolves the new target.
    void SetInteractionTarget(int32_t index, int32_t kind);
    // Looks the interaction target up again through `find` (kind 1 an NPC by id, 2 a player by
    // slot): the new weak reference is taken before the old one is let go, an absent target
    // empties it, and kinds other than 1 and 2 change nothing. A player index of -1 names nobody.
    void ResolveInteractionTarget(const std::function<SharedPtr<Character>(int32_t kind, int32_t index)>& find);
    // Chooses what to face and advances the turn by one step.
    void UpdateFacing();
    void SetRotationY(float yaw);
    // Recomputes the tilt from the ground under four corners around the character.
    void UpdateGroundTilt();
    // Places the node at the shown position and answers the (tilted) world matrix.
    const Matrix44& UpdateRenderTransform();
    // The movement set the tilt and the movement animations come from; null when none.
    [[nodiscard]] const AnimationSetDefinition* MovementSet() const { return movementSet.Get(); }

    // Small queries (CharacterQueries.cpp).
    //
    // A character stands this tall without a movement set or model that says otherwise.
    static constexpr int32_t kDefaultHeight = 200;
    // The id of the movement set in use (-1 none).
    [[nodiscard]] virtual int32_t GetMovementSetId() const { return movementSetId; }
    // The kept movement set; without one, the set of GetMovementSetId fetched through the services
    // (which answer nothing until the definitions are ready) and kept. Null while there is none.
    const AnimationSetDefinition* ResolveMovementSet();
    // The movement set's height when it gives one, else the shown model's height, else 200.
    [[nodiscard]] virtual int32_t GetHeight() const;
    // The yaw (radians) of an orientation about the up axis; 0 is the identity.
    [[nodiscard]] static float YawOf(const Quaternion& rotation);
    // The yaw that makes a character face an offset (its front is its -z axis).
    [[nodiscard]] static float YawFacing(float dx, float dz);

    // The ordering code of the declutter (0xFFFF: takes no part), computed each tick.
    [[nodiscard]] int16_t StateCode() const { return int16_t(stateCode); }
    uint16_t stateCode = 0xFFFF;
    // Set each frame by the declutter: a culled character is not drawn.
    uint8_t culled = 1;
    // Set by the server's update blocks: the declutter never culls the character.
    uint8_t secondView = 0;

    // Animation (CharacterAnimation.cpp).
    //
    // Gives the character its two-layer animation state over `source` (which must outlive it).
    void EnableAnimation(AnimationSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer);
    [[nodiscard]] CharacterObjectState* Animation() const { return m_anim.get(); }
    // Requests the base animation of this tick from the movement set: standing, turning in place,
    // or walking, running or moving slowly in the step's direction relative to the facing.
    void ChooseMovementAnimation(MoveType speed, float angle);
    // The server's override set (one action animation per pace, -1 none): taken when some index
    // wins by unsigned priority, or when all four are -1 (which empties the set).
    void SetMovementAnimations(const std::array<int32_t, 4>& ids, int32_t startDelay, bool updateCount,
                               int32_t ticketGroup);
    [[nodiscard]] const std::optional<std::array<int32_t, 4>>& MovementOverrides() const { return m_overrides; }
    // A request of the server applied between frames: a request for the set already in place
    // only restarts the action playing (replay mode 1 from the start after the request's delay,
    // mode 2 by clearing its loop count); any other set goes through SetMovementAnimations.
    void ApplyAnimationRequest(const CharacterAnimationRequest& request);
    // Whether an action animation holds the character in place this tick.
    [[nodiscard]] bool MovementHeld() const;
    // An action animation ended: the overrides go and the glide ends.
    void OnActionEnded() override;

    // What the animation state asks of the character.
    //
    // Animation ids the server waits to see end; emptied when one of them ends.
    std::vector<int32_t> expectedSequences;
    // Where the character came to rest after its last action, once its movement was over.
    RestingRecord restingRecord;
    [[nodiscard]] std::vector<int32_t>& ExpectedSequences() override { return expectedSequences; }
    // The world's tick has reached both ends of the forced move (always, without one).
    [[nodiscard]] bool TimedMovementOver() const override;
    [[nodiscard]] MovementController* StepController() override { return m_movement.get(); }
    void CurrentPosition(float& x, float& y, float& z) const override;
    void SetRestingRecord(const RestingRecord& record) override { restingRecord = record; }
    [[nodiscard]] bool ContinueSequence(int32_t animationId) override { return KeepsActionAnimation(animationId); }
    // Whether an action animation that reached its end plays on; the base lets it end.
    [[nodiscard]] virtual bool KeepsActionAnimation(int32_t animationId) { return false; }
    // The model the animations play on: the character's alternative model request.
    void BeginModelRequest() override {}
    [[nodiscard]] ArchiveStatus FetchModel(AssetHandle*& handle) override;
    void EndModelRequest() override {}
    // Fills `handle` with the character's animated model; Ready when the handle holds what the
    // character shows (possibly nothing), Pending while it is not known. The base class has no
    // model of its own.
    [[nodiscard]] virtual ArchiveStatus RequestAltModel(AssetHandle& handle);

    CharacterTiming timing;
    // The movement set in use and its id (-1 none).
    int32_t movementSetId = -1;
    SharedPtr<AnimationSetDefinition> movementSet;
    // The world's tick, stored before Tick runs.
    int32_t currentTick = 0;
    // Where the character stands at the end of its current movement; y is the ground + 5.
    Vector3f targetPosition;
    PositionGlide glide;
    // Steps taken from the queue that the movement animation has not caught up with.
    int32_t pendingSteps = 0;
    ForcedMove forcedMove;
    uint8_t positionDirty = 1;

    // Radians per tick and its scale.
    float turnRate = 0.0f;
    float turnRateScale = 1.0f;
    Facing facingMode = Facing::None;
    int32_t targetIndex = -1;
    HeadingTurn turn;
    Vector3f aimOwnPosition;
    Vector3f aimTargetPosition;
    WeakPtr<Character> interactionTarget;
    int32_t targetKind = kNoTargetKind;
    float faceTileX = kNoDirection;
    float faceTileLevel = kNoDirection;
    float faceTileZ = kNoDirection;
    float faceOnce = kNoDirection;
    float faceFixed = kNoDirection;
    Matrix44 tiltMatrix;
    uint8_t tiltActive = 0;
    Matrix44 tiltedWorldMatrix;
    uint8_t tiltedMatrixValid = 0;

private:
    void ApplyMoveResult(int32_t tick, const MoveResult& result);
    // Requests the override of the pace in use as the action animation.
    void RequestMovementOverride(MoveType speed);
    void BindStepCallback();
    bool TickForcedMove(int32_t tick);
    // Puts the shown model on the services' overlay list for the frames until the next tick.
    void ListShownModel();

    int32_t m_index;
    CharacterEffectSlots m_effects;
    int32_t m_renderLevel;
    int32_t m_size = 1;
    std::unique_ptr<MovementController> m_movement;
    std::unique_ptr<CharacterObjectState> m_anim;
    AnimationSource* m_animationSource = nullptr;
    // The handle the animation state's model request reads.
    AssetHandle m_modelAnswer;
    std::optional<std::array<int32_t, 4>> m_overrides;
};

} // namespace hvn
