#pragma once

#include "core/LruCache.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "models/AnimationPlayer.h"
#include "models/ParticleBatch.h"
#include "scene/CompletionTicketRegistry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class Animator;
class Model;
struct ModelPointRecord;

// What an owner's load of an animation gives: the model to show and the model whose frames the
// animation plays, with the key that tells frame models apart (its sequence number).
struct AnimationLoadResult {
    SharedPtr<Model> model;
    SharedPtr<Model> frameModel;
    int32_t frameKey = 0;
};

// The asynchronous composition of animation frames into the shown model. The scene object
// state waits for it before it changes a layer or the shown model.
class FrameComposer {
public:
    virtual ~FrameComposer() = default;
    // Joins the composition under way, if any.
    virtual void Wait() = 0;
    // Composes the player's current frame as layer layerIndex; flag set when the layer below
    // was not composed first.
    virtual void Compose(const AnimatedModel& player, int32_t layerIndex, bool flag) = 0;
    // Ties the model's parts to the composition, or unties them.
    virtual void Bind(Model& model) = 0;
    virtual void Unbind(Model& model) = 0;
    // The animator the composition runs, whose transforms move the shown model's particle
    // emitters; null when there is none.
    [[nodiscard]] virtual Animator* ComposingAnimator() { return nullptr; }
};

class ItemFlagMap;
class TerrainLevelSink;

// Where a scene object's models and attached particle batches go when the view collects its
// render items (the renderer's side of the draw). Main thread.
class SceneDrawTarget {
public:
    virtual ~SceneDrawTarget() = default;
    // Adds a finalised model's parts to the view's render lists.
    virtual void DrawModel(Model& model) = 0;
    // The same for an object group's model with the item flags the view filters its items by
    // (null: every item). Targets without item filtering draw every item.
    virtual void DrawModelItems(Model& model, const ItemFlagMap* filter)
    {
        (void)filter;
        DrawModel(model);
    }
    // Draws one particle batch attached to the object; the answer is handed back by Submit when
    // the model is not drawn.
    virtual int32_t DrawAttached(ParticleBatch& batch) = 0;
    // Where terrain level meshes are filed for the view; null: the target draws no ground.
    [[nodiscard]] virtual TerrainLevelSink* TerrainSink() { return nullptr; }
};

// Something drawn with a part of the shown model; dropped when the part goes.
class AttachedObject {
public:
    virtual ~AttachedObject() = default;
};

struct SceneAttachment {
    uint8_t flag = 0;
    // The shown model's attachment point the object hangs on.
    SharedPtr<ModelPointRecord> target;
    SharedPtr<AttachedObject> object;
};

// One animation of a layer: the one playing (current) or the one waiting to replace it (next).
struct AnimationLayerState {
    static constexpr int32_t kDefaultPriority = 5;

    int32_t id = -1;
    SharedPtr<AnimatedModel> player;
    SharedPtr<Model> model;
    SharedPtr<Model> frameModel;
    int32_t frameKey = 0;
    // Ticks before the first start; used up by it.
    int32_t startDelay = 0;
    int32_t priority = kDefaultPriority;
    CompletionTicket ticket;
    // Handed to the player on promotion; read by the owner's composition. The requests write
    // their option into it.
    uint8_t playerByte = 0;
    // Written by the requests (1 for a base request, the option for an action request).
    uint8_t newPlayerByte = 0;
    // The ticket group an action request that waits for a ticket takes its ticket in (0: none).
    int32_t ticketGroup = 0;
    bool useTicket = false;
    bool started = false;
    int32_t requestTick = 0;
    int32_t promoteTick = 0;
    // Start from restartElapsed ticks into the sequence with restartLoops loops done.
    bool timedRestart = false;
    int32_t restartElapsed = 0;
    int32_t restartLoops = 0;
    // Base layer: how many times the animation restarted.
    int32_t loopCount = 0;

    // True once the animation may play: it has a player with a definition and a cursor and,
    // when it waits for a ticket, the ticket is complete for the frame. The first true answer
    // starts the cursor at tick (after the start delay, or restarted at its timed position).
    [[nodiscard]] bool TryStart(CompletionTicketRegistry* tickets, int32_t frame, int32_t tick);
    // Back to empty: id -1, references and ticket released, every other field cleared.
    void Reset(CompletionTicketRegistry* tickets);
};

struct AnimationLayer {
    int32_t index = 0;
    AnimationLayerState current;
    AnimationLayerState next;
};

// The two-layer animation state of a character or an animated scene object: a base animation
// that restarts whenever it finishes and an action composed over it that is reported to the
// owner when it ends, with a cache of players for reuse. The owner supplies the loads and the
// reaction to an ended action. Main thread only.
class SceneObjectState {
public:
    static constexpr int32_t kDefaultPlayerBudget = 16;
    static constexpr size_t kPlayerCacheNodes = 16;

    // The source gives definitions and frame timelines; tickets may be null (no ticket waits).
    // Without a composer the state composes through an animator of its own
    // (AnimatorFrameComposer), which its shown models are bound to.
    SceneObjectState(AnimationSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer,
                     int32_t playerBudget = kDefaultPlayerBudget);
    SceneObjectState(const SceneObjectState&) = delete;
    SceneObjectState& operator=(const SceneObjectState&) = delete;
    virtual ~SceneObjectState();

    // The animator the composition runs (whose transforms move the attached emitters); null
    // when the composer has none.
    [[nodiscard]] Animator* ComposingAnimator() const
    {
        return m_composer != nullptr ? m_composer->ComposingAnimator() : nullptr;
    }
    // Told once when an action animation ends or is replaced.
    virtual void OnAnimationEnded(int32_t animationId);
    // Asked when the action animation finishes; true keeps it.
    [[nodiscard]] virtual bool ContinueAction(int32_t animationId);
    // Fill the result for an animation id (-1: the model without animation); true when it is
    // available now.
    [[nodiscard]] virtual bool LoadBaseAnimation(AnimationLoadResult& result, int32_t animationId) = 0;
    [[nodiscard]] virtual bool LoadActionAnimation(AnimationLoadResult& result, int32_t animationId) = 0;

    // Once per update: loads and promotes waiting animations, advances both players, composes
    // the frame and drops attachments whose points have gone. keepBase leaves a waiting base
    // animation waiting; hold goes to the players. True when a model is shown.
    bool Update(int32_t frame, int32_t tick, bool keepBase, int32_t hold);
    // Prepares the layer's next animation from the load and makes it current when the rules
    // of its layer allow.
    void PromoteNext(AnimationLayer& layer, bool actionLayer, int32_t frame, int32_t tick,
                     const AnimationLoadResult& load, int32_t hold);
    // Back to nothing loaded: every layer state, the attachments, the particle batches, both
    // models and the cache.
    void Reset();

    // The requests count from the tick of the last Update (their request tick).
    //
    // Asks the base layer to play animationId (-1 is ignored) with option as its player byte.
    // Unless forced, the animation already current with its model only takes the new option (it
    // does not restart), and the one already waiting with the same model as the current one
    // only takes the option too. Otherwise it replaces whatever waited; the current one plays on
    // until Update promotes the new one.
    void RequestPrimary(int32_t animationId, uint8_t option, bool force);
    // Asks the action layer to play animationId after startDelay ticks (0 keeps the waiting
    // slot's delay). Refused (false) for -1 and for the action already playing, which is not
    // restarted; accepted at once when it already waits. Otherwise the waiting slot is cleared
    // and filled; with waitForTicket and a ticket group set it takes a ticket of that group
    // and starts only once the ticket is complete.
    [[nodiscard]] bool RequestSecondary(bool waitForTicket, int32_t animationId, int32_t startDelay, uint8_t option);
    // Ends the action animation: both action slots cleared, the composition waited for, and the
    // owner told (OnAnimationEnded) when one was playing.
    void StopSecondary();
    // Takes the entity's world matrix (which may lie in this object) and moves the particle
    // emitters of the model it poses for frame: the action's model when an action plays with its
    // ticket complete, else the base model when a base animation is loaded, else the static model
    // when nothing plays or waits, else none.
    void SetTransform(const Matrix44& matrix, int32_t frame, ParticleBatchFinder& batchFinder);
    // Draws the shown model placed by the world matrix: every particle batch first, in order,
    // then the model when it is finalised (answer 0). Without a shown model the answer is 0; with
    // one not yet finalised it is the last batch's answer (0 without batches).
    int32_t Submit(SceneDrawTarget& target);

    [[nodiscard]] static uint64_t PlayerKey(int32_t animationId, int32_t frameKey)
    {
        return uint64_t(uint32_t(animationId)) << 32 | uint32_t(frameKey);
    }

    // Copied into new base-layer players as their wrap-to-zero flag.
    bool playerFlag = false;
    // Copied into new players as their loop mode.
    int32_t playerValue = AnimationCursor::kCountLoops;
    // Copied into every new player.
    FrameSoundCallback soundCallback;
    AnimationLayer base { 0, {}, {} };
    AnimationLayer action { 1, {}, {} };
    LruCache<AnimatedModel, kPlayerCacheNodes> playerCache;
    // The model of the last base load; with no animation at all, the static model.
    SharedPtr<Model> loadedModel;
    std::vector<SceneAttachment> attachments;
    SharedPtr<Model> shownModel;
    // The particle batches that the shown model's emitters feed.
    ParticleBatchList particleBatches;
    Matrix44 worldMatrix;

protected:
    // The tick of the last Update, which owners restart their cursors at.
    [[nodiscard]] int32_t LastUpdateTick() const { return m_lastTick; }

private:
    void WaitForFrame();
    void ResetLayers();
    [[nodiscard]] bool HeldBack(const CompletionTicket& ticket) const;
    [[nodiscard]] static bool Running(const AnimatedModel& player, int32_t hold);
    void ComposeFrame(int32_t frame, int32_t tick, int32_t hold);
    void PruneAttachments();

    AnimationSource& m_source;
    CompletionTicketRegistry* m_tickets;
    // Made when no composer is given; m_composer points at it then.
    std::unique_ptr<FrameComposer> m_ownComposer;
    FrameComposer* m_composer;
    // The tick of the last Update: a request made after it counts from it.
    int32_t m_lastTick = 0;
};

} // namespace hvn
