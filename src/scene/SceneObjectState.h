#pragma once

#include "core/LruCache.h"
#include "core/SharedPtr.h"
#include "models/AnimationPlayer.h"
#include "scene/CompletionTicketRegistry.h"

#include <cstdint>
#include <vector>

namespace hvn {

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
    // Handed to the player on promotion; read by the owner's composition.
    uint8_t playerByte = 0;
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

    // The source gives definitions and frame timelines; tickets and the composer may be null
    // (no ticket waits, nothing composed).
    SceneObjectState(AnimationSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer,
                     int32_t playerBudget = kDefaultPlayerBudget);
    SceneObjectState(const SceneObjectState&) = delete;
    SceneObjectState& operator=(const SceneObjectState&) = delete;
    virtual ~SceneObjectState();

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
    // Back to nothing loaded: every layer state, the attachments, both models and the cache.
    void Reset();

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
    SharedPtr<Model> loadedModel;
    std::vector<SceneAttachment> attachments;
    SharedPtr<Model> shownModel;

private:
    void WaitForFrame();
    void ResetLayers();
    [[nodiscard]] bool HeldBack(const CompletionTicket& ticket) const;
    [[nodiscard]] static bool Running(const AnimatedModel& player, int32_t hold);
    void ComposeFrame(int32_t frame, int32_t tick, int32_t hold);
    void PruneAttachments();

    AnimationSource& m_source;
    CompletionTicketRegistry* m_tickets;
    FrameComposer* m_composer;
};

} // namespace hvn
