/*
 * Drives a SceneObjectState through requesting, playing, replacing and ending animations, and
 * checks its layers, models and recorded calls. A Fixture ties the owner to an in-memory animation
 * source, a ticket registry and a composer that logs what it is asked. Tests fill a layer's
 * waiting slot, directly or through RequestPrimary and RequestSecondary, and then advance the tick
 * so that Update can move the request into the current slot. An id of -1 marks an empty slot and
 * is also the id under which the still model is loaded. Later tests cover posing, drawing and
 * resetting the same state.
 */
#include "scene/SceneObjectState.h"

#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "definitions/SequenceDefinition.h"
#include "models/Model.h"
#include "models/ModelPointRecord.h"
#include "models/ParticleBatch.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace hvn {
namespace {

// Definitions by id with their frame lengths; ids missing from the map never load.
class TestSource final : public AnimationSource {
public:
    // Stores the definition and its timeline under the same id, so that Definition and Frames
    // agree. The tests that pass loopBack give it the number of lengths, as in {2, 2} with 2; the
    // default of -1 makes an animation that plays once.
    void Add(int32_t id, std::vector<uint32_t> lengths, int32_t loopBack = -1, int32_t holdMode = 0)
    {
        auto definition = MakeHeapShared<SequenceDefinition>(nullptr, id);
        definition->number2 = loopBack;
        definition->mode9 = holdMode;
        definitions[id] = definition;
        auto timeline = MakeHeapShared<FrameTimeline>();
        timeline->lengths = std::move(lengths);
        timelines[id] = timeline;
    }
    SharedPtr<SequenceDefinition> Definition(int32_t id) override
    {
        // Uses find instead of operator[], so asking for an unknown id returns an empty reference
        // without adding an entry.
        auto it = definitions.find(id);
        return it == definitions.end() ? SharedPtr<SequenceDefinition>() : it->second;
    }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition& definition, int32_t, const SharedPtr<Model>&) override
    {
        // Counted so that a test can tell a reused player from one built again: a second build
        // would ask for the frames a second time.
        ++frameRequests;
        // For an id that was never added, operator[] inserts and returns an empty reference.
        return timelines[definition.Id()];
    }

    std::map<int32_t, SharedPtr<SequenceDefinition>> definitions;
    std::map<int32_t, SharedPtr<const FrameTimeline>> timelines;
    int frameRequests = 0;
};

// Counts the waits, binds and unbinds and logs each composition, so the order in which layers are
// composed can be checked afterwards.
class RecordingComposer final : public FrameComposer {
public:
    void Wait() override { ++waits; }
    void Compose(const AnimatedModel& player, int32_t layer, bool flag) override
    {
        // A row holds animation id, layer and flag, so {8, 1, 0} means animation 8 on layer 1 with
        // the flag unset.
        composed.push_back({ player.animationId, layer, flag ? 1 : 0 });
    }
    void Bind(Model&) override { ++binds; }
    void Unbind(Model&) override { ++unbinds; }

    int waits = 0;
    int binds = 0;
    int unbinds = 0;
    std::vector<std::vector<int32_t>> composed;
};

// An owner that records its loads and ended actions; its models are made per id, and ids in
// emptyModels load with an empty model.
class TestOwner final : public SceneObjectState {
public:
    TestOwner(TestSource& source, CompletionTicketRegistry* tickets, FrameComposer* composer)
        : SceneObjectState(source, tickets, composer)
    {
    }
    ~TestOwner() override = default;

    void OnAnimationEnded(int32_t id) override { ended.push_back(id); }
    // The answer is the same for every action; a test sets keepActions to stop actions from
    // ending.
    bool ContinueAction(int32_t) override { return keepActions; }
    bool LoadBaseAnimation(AnimationLoadResult& result, int32_t id) override
    {
        baseLoads.push_back(id);
        return Load(result, id);
    }
    bool LoadActionAnimation(AnimationLoadResult& result, int32_t id) override
    {
        actionLoads.push_back(id);
        return Load(result, id);
    }

    // Shared by both load callbacks. It reports success even for an id in emptyModels, so an empty
    // model counts as a completed load and not as a failed one.
    bool Load(AnimationLoadResult& result, int32_t id)
    {
        if (emptyModels.count(id) == 0) {
            // One model is kept per id, so tests can tell which animation is shown by comparing
            // model addresses.
            SharedPtr<Model>& model = models[id];
            if (!model)
                model = MakeHeapShared<Model>();
            result.model = model;
        }
        result.frameModel = result.model;
        // The same key is used for every load; tests that look into the player cache must pass 3
        // to PlayerKey as well.
        result.frameKey = 3;
        return true;
    }

    // Writes the waiting slot directly and so skips the checks of RequestPrimary. Only the id and
    // the request tick change; other fields keep what the test put there.
    void RequestBase(int32_t id, int32_t tick)
    {
        base.next.id = id;
        base.next.requestTick = tick;
    }
    // Leaves the slot's ticket fields alone, which lets a test acquire a ticket for the slot
    // before making the request.
    void RequestAction(int32_t id, int32_t tick)
    {
        action.next.id = id;
        action.next.requestTick = tick;
    }

    std::vector<int32_t> baseLoads;
    std::vector<int32_t> actionLoads;
    std::vector<int32_t> ended;
    std::map<int32_t, SharedPtr<Model>> models;
    std::map<int32_t, bool> emptyModels;
    bool keepActions = false;
};

// The owner is constructed from the source, the tickets and the composer, so these must stay
// declared before it: members are built in this order and destroyed in reverse.
struct Fixture {
    TestSource source;
    CompletionTicketRegistry tickets;
    RecordingComposer composer;
    TestOwner owner { source, &tickets, &composer };
    int32_t tick = 100;

    // Passes the current tick for both tick arguments, so the two never differ in these tests.
    bool Update(bool keepBase = false, int32_t hold = 0) { return owner.Update(tick, tick, keepBase, hold); }
    void Run(int n)
    {
        for (int i = 0; i < n; ++i) {
            // The tick moves before the update, so Run(3) from tick 100 updates at 101, 102 and
            // 103 and leaves tick at 103.
            ++tick;
            Update();
        }
    }
};

TEST(SceneObjectState, NothingLoadedAsksForTheStillModelOnce)
{
    Fixture f;
    EXPECT_TRUE(f.Update());
    EXPECT_EQ(f.owner.baseLoads, (std::vector<int32_t> { -1 }));
    EXPECT_EQ(f.owner.shownModel.Get(), f.owner.models[-1].Get());
    EXPECT_EQ(f.owner.loadedModel.Get(), f.owner.models[-1].Get());
    // Three more updates must not load the still model again, so the load count stays at 1.
    f.Run(3);
    EXPECT_EQ(f.owner.baseLoads.size(), 1u);
    // No layer can play: the composition is waited for and the shown model untied.
    EXPECT_TRUE(f.composer.composed.empty());
    EXPECT_GE(f.composer.unbinds, 3);
}

TEST(SceneObjectState, AnEmptyBaseModelClearsEveryLayer)
{
    Fixture f;
    f.source.Add(7, { 2, 2 }, 2);
    f.source.Add(8, { 2, 2 });
    f.owner.RequestBase(7, f.tick);
    f.Update();
    // Requested only after an update has started the base animation, so both layers are playing
    // when the empty model arrives.
    f.owner.RequestAction(8, f.tick);
    f.Run(1);
    ASSERT_EQ(f.owner.base.current.id, 7);
    ASSERT_EQ(f.owner.action.current.id, 8);
    // Loading 9 will succeed but bring no model, which is the condition under test.
    f.owner.emptyModels[9] = true;
    f.source.Add(9, { 1 });
    f.owner.RequestAction(8, f.tick); // waiting, then cleared
    f.owner.RequestBase(9, f.tick);
    // Keeps action 8 from ending by itself, so the emptied action slots can only come from the
    // empty base model.
    f.owner.keepActions = true;
    // Held by keepBase: nothing changes.
    ++f.tick;
    f.Update(true);
    EXPECT_EQ(f.owner.base.current.id, 7);
    ++f.tick;
    // Without the hold the empty model is taken, and Update answers false because nothing is left
    // to show.
    EXPECT_FALSE(f.Update());
    for (const AnimationLayerState* s : { &f.owner.base.current, &f.owner.base.next, &f.owner.action.current,
                                          &f.owner.action.next })
        EXPECT_EQ(s->id, -1);
    EXPECT_FALSE(f.owner.shownModel);
    EXPECT_FALSE(f.owner.loadedModel);
}

TEST(SceneObjectState, AFinishedBaseAnimationRestartsAndCountsItsLoops)
{
    Fixture f;
    f.source.Add(7, { 1, 1 }); // plays once: finishes 3 ticks after each start
    f.owner.RequestBase(7, f.tick);
    EXPECT_TRUE(f.Update());
    ASSERT_EQ(f.owner.base.current.id, 7);
    EXPECT_EQ(f.owner.shownModel.Get(), f.owner.models[7].Get());
    for (int i = 1; i <= 30; ++i) {
        f.Run(1);
        // Integer division gives the completed loops: 2 ticks give 0, 3 ticks give 1 and 30 ticks
        // give 10.
        ASSERT_EQ(f.owner.base.current.loopCount, i / 3) << i;
        // The restart happens inside the update that sees the end, so a finished cursor is not
        // visible between updates.
        ASSERT_FALSE(f.owner.base.current.player->cursor->finished);
        if (i % 3 == 0) { // restarted at this very tick
            ASSERT_EQ(f.owner.base.current.player->cursor->frame, 0u);
            // The new loop starts at the current tick, not one later; otherwise the period would
            // drift away from 3 ticks.
            ASSERT_EQ(f.owner.base.current.player->cursor->frameStartTick, f.tick);
        }
    }
    EXPECT_EQ(f.composer.composed.back(), (std::vector<int32_t> { 7, 0, 0 }));
    EXPECT_GT(f.composer.binds, 0);
}

TEST(SceneObjectState, AnActionEndsAndIsReportedOnce)
{
    Fixture f;
    f.source.Add(7, { 5, 5 }, 2);
    f.source.Add(8, { 1, 1 });
    f.owner.RequestBase(7, f.tick);
    f.Update();
    f.owner.RequestAction(8, f.tick);
    f.Run(1);
    ASSERT_EQ(f.owner.action.current.id, 8);
    EXPECT_EQ(f.owner.shownModel.Get(), f.owner.models[8].Get());
    // The base layer first, then the action flagged as composed over it.
    ASSERT_GE(f.composer.composed.size(), 2u);
    // Earlier updates have logged rows too, so only the last two, n - 2 and n - 1, belong to the
    // latest update.
    const size_t n = f.composer.composed.size();
    EXPECT_EQ(f.composer.composed[n - 2], (std::vector<int32_t> { 7, 0, 0 }));
    EXPECT_EQ(f.composer.composed[n - 1], (std::vector<int32_t> { 8, 1, 0 }));

    // Ten ticks are more than the short action needs. The surplus updates would expose a second
    // report of the same end.
    f.Run(10);
    EXPECT_EQ(f.owner.ended, (std::vector<int32_t> { 8 }));
    EXPECT_EQ(f.owner.action.current.id, -1);
    // With the action gone, the shown model falls back to that of the base animation, which kept
    // playing underneath.
    EXPECT_EQ(f.owner.shownModel.Get(), f.owner.models[7].Get());
    EXPECT_EQ(f.owner.actionLoads, (std::vector<int32_t> { 8 }));

    // An owner that keeps its actions is asked and nothing ends.
    Fixture k;
    k.source.Add(8, { 1, 1 });
    // Set before the request, so the owner already refuses the end the first time it is asked.
    k.owner.keepActions = true;
    k.owner.RequestAction(8, k.tick);
    k.Update();
    k.Run(10);
    EXPECT_TRUE(k.owner.ended.empty());
    EXPECT_EQ(k.owner.action.current.id, 8);
}

// Runs two identical fixtures and repeats the request in only one of them. The twin shows where
// playback should be, so no frame positions need to be worked out by hand.
TEST(SceneObjectState, ReRequestingTheRunningBaseDoesNotRestartIt)
{
    Fixture f;
    Fixture twin;
    for (Fixture* x : { &f, &twin }) {
        x->source.Add(7, { 3, 4, 5 }, 3);
        x->owner.RequestBase(7, x->tick);
        x->Update();
        // The first two frames take 3 + 4 = 7 ticks, so 8 ticks land in the third frame, index 2.
        // A restart would visibly fall back to index 0.
        x->Run(8);
    }
    ASSERT_EQ(f.owner.base.current.player->cursor->frame, 2u);
    // Kept only for its address: an unchanged pointer shows that the player was not replaced.
    const AnimatedModel* player = f.owner.base.current.player.Get();
    f.owner.RequestBase(7, f.tick);
    for (int i = 0; i < 20; ++i) {
        f.Run(1);
        twin.Run(1);
        ASSERT_EQ(f.owner.base.current.player.Get(), player);
        ASSERT_EQ(f.owner.base.current.player->cursor->frame, twin.owner.base.current.player->cursor->frame) << i;
        // The frame index alone could match by chance after a restart; comparing the ticks spent
        // in the frame as well rules that out.
        ASSERT_EQ(f.owner.base.current.player->cursor->ElapsedFrameTicks(),
                  twin.owner.base.current.player->cursor->ElapsedFrameTicks())
            << i;
    }
    // The repeated request is consumed even though it changes nothing; left waiting, it would be
    // looked at again on later updates.
    EXPECT_EQ(f.owner.base.next.id, -1);
    EXPECT_EQ(f.source.frameRequests, 1);
}

TEST(SceneObjectState, CachedPlayersAgeOutAfterAThousandUnusedUpdates)
{
    Fixture f;
    // The frame is far longer than the roughly 3,000 updates of this test, so neither animation
    // ends and only the cache's ageing is at work.
    f.source.Add(7, { 1000000 });
    f.source.Add(9, { 1000000 });
    f.owner.RequestBase(7, f.tick);
    f.Update(); // update 1: the player of 7 is cached at use 0
    f.owner.RequestBase(9, f.tick);
    f.Run(1); // update 2: 9 replaces 7, whose player only the cache holds now
    ASSERT_EQ(f.owner.base.current.id, 9);
    // The second part of the key is the frameKey that TestOwner::Load reports.
    const uint64_t seven = SceneObjectState::PlayerKey(7, 3);
    const uint64_t nine = SceneObjectState::PlayerKey(9, 3);
    // Together with the two updates above this makes 2 + 997 = 999, one short of the limit. The
    // next single update reaches 1,000.
    f.Run(997);
    EXPECT_TRUE(f.owner.playerCache.Contains(seven)); // 999 updates
    f.Run(1);
    EXPECT_FALSE(f.owner.playerCache.Contains(seven)); // 1,000
    f.Run(2000);
    EXPECT_TRUE(f.owner.playerCache.Contains(nine)); // held by the base layer
    // Only the entry for 9 still takes up budget, so the share of 7 was given back when it was
    // dropped.
    EXPECT_EQ(f.owner.playerCache.Remaining(), SceneObjectState::kDefaultPlayerBudget - 1);
}

TEST(SceneObjectState, TicketsGateTheActionStart)
{
    Fixture f;
    f.source.Add(8, { 50 });
    CompletionTicket earlier;
    // Acquired before the action's own ticket and in the same group, so the action has to wait for
    // it.
    f.tickets.Acquire(earlier, 1);
    f.owner.action.next.useTicket = true;
    f.tickets.Acquire(f.owner.action.next.ticket, 1);
    f.owner.RequestAction(8, f.tick);
    for (int i = 0; i < 5; ++i) {
        f.Run(1);
        // Current but not started: the request was promoted, and only its playback waits for the
        // earlier ticket.
        ASSERT_FALSE(f.owner.action.current.started) << i;
    }
    f.tickets.MarkDone(earlier);
    // Allows up to three updates for the start and stops early, so the test does not depend on the
    // exact one.
    for (int i = 0; i < 3 && !f.owner.action.current.started; ++i)
        f.Run(1);
    EXPECT_TRUE(f.owner.action.current.started);
    // Once the action has started its ticket is given up, which index -1 shows.
    EXPECT_EQ(f.owner.action.current.ticket.index, -1);

    // A later event of the same cycle already queued holds the request back, unloaded.
    Fixture g;
    g.source.Add(8, { 50 });
    // useTicket stays unset here; the slot merely holds a ticket, and the one acquired after it in
    // the same group is what keeps the request waiting.
    g.tickets.Acquire(g.owner.action.next.ticket, 1);
    CompletionTicket later;
    g.tickets.Acquire(later, 1);
    g.owner.RequestAction(8, g.tick);
    g.Run(3);
    EXPECT_TRUE(g.owner.actionLoads.empty());
}


TEST(SceneObjectStateRequests, ABaseRequestOfTheCurrentAnimationOnlyChangesItsOption)
{
    Fixture f;
    f.source.Add(7, { 5, 5 }, 2);
    // An id of -1 is no request, so the waiting slot stays empty.
    f.owner.RequestPrimary(-1, 1, false);
    EXPECT_EQ(f.owner.base.next.id, -1);
    f.owner.RequestPrimary(7, 0, false);
    EXPECT_EQ(f.owner.base.next.id, 7);
    EXPECT_EQ(f.owner.base.next.newPlayerByte, 1);
    // Frames last 5 ticks, so after 4 updates the first frame is still running and one more update
    // cannot change it.
    f.Run(4);
    ASSERT_EQ(f.owner.base.current.id, 7);
    const uint32_t frame = f.owner.base.current.player->cursor->frame;
    const int32_t frameStart = f.owner.base.current.player->cursor->frameStartTick;

    f.owner.RequestPrimary(7, 1, false);
    // The request is settled on the spot: nothing waits, and the new byte goes to both the layer
    // state and its player.
    EXPECT_EQ(f.owner.base.next.id, -1);
    EXPECT_EQ(f.owner.base.current.playerByte, 1);
    EXPECT_EQ(f.owner.base.current.player->playerByte, 1);
    f.Run(1);
    EXPECT_EQ(f.owner.base.current.player->cursor->frame, frame);
    // An unchanged start tick shows that the frame was not begun afresh, which the frame index
    // alone could not tell.
    EXPECT_EQ(f.owner.base.current.player->cursor->frameStartTick, frameStart);

    // Forced, the same animation waits to be promoted again.
    f.owner.RequestPrimary(7, 0, true);
    EXPECT_EQ(f.owner.base.next.id, 7);
    EXPECT_EQ(f.owner.base.next.playerByte, 0);
}

// Checks only the bookkeeping of the slots. No update runs, so nothing is promoted and the ids
// written by hand stay in place.
TEST(SceneObjectStateRequests, ActionRequests)
{
    Fixture f;
    f.source.Add(8, { 50 });
    f.owner.action.current.id = 8; // playing
    f.owner.action.next.id = 9;    // waiting
    f.owner.action.next.startDelay = 4;
    f.owner.action.next.playerByte = 1;

    EXPECT_FALSE(f.owner.RequestSecondary(false, -1, 2, 0));
    EXPECT_FALSE(f.owner.RequestSecondary(false, 8, 2, 0)) << "the running action is not restarted";
    EXPECT_EQ(f.owner.action.next.id, 9);
    // Answers true because 9 is waiting, but the new delay of 2 and byte of 5 are ignored in
    // favour of the slot's values 4 and 1.
    EXPECT_TRUE(f.owner.RequestSecondary(false, 9, 2, 5)) << "already waiting";
    EXPECT_EQ(f.owner.action.next.startDelay, 4);
    EXPECT_EQ(f.owner.action.next.playerByte, 1);

    // Another one replaces it; a start delay of 0 keeps the slot's delay.
    EXPECT_TRUE(f.owner.RequestSecondary(false, 10, 0, 3));
    EXPECT_EQ(f.owner.action.next.id, 10);
    EXPECT_EQ(f.owner.action.next.startDelay, 4);
    EXPECT_EQ(f.owner.action.next.playerByte, 0);
    EXPECT_EQ(f.owner.action.next.newPlayerByte, 3);
    EXPECT_FALSE(f.owner.action.next.useTicket);
    EXPECT_TRUE(f.owner.RequestSecondary(false, 11, 6, 0));
    EXPECT_EQ(f.owner.action.next.startDelay, 6);

    // Waiting for a ticket takes one in the slot's group; without a group there is no wait.
    EXPECT_TRUE(f.owner.RequestSecondary(true, 12, 0, 0));
    // The slot's group is still unset, so the wish to wait is dropped while the request itself is
    // accepted.
    EXPECT_FALSE(f.owner.action.next.useTicket);
    f.owner.action.next.ticketGroup = 3;
    EXPECT_TRUE(f.owner.RequestSecondary(true, 13, 0, 0));
    EXPECT_TRUE(f.owner.action.next.useTicket);
    EXPECT_EQ(f.owner.action.next.ticket.group, 3);
    EXPECT_GE(f.owner.action.next.ticket.index, 0);
    // Replaced again: the ticket goes back to its group.
    EXPECT_TRUE(f.owner.RequestSecondary(false, 14, 0, 0));
    EXPECT_EQ(f.owner.action.next.ticket.index, -1);
    EXPECT_FALSE(f.owner.action.next.useTicket);
}

TEST(SceneObjectStateRequests, StopSecondaryTellsTheOwnerOnlyWhenAnActionPlayed)
{
    Fixture f;
    f.owner.action.next.id = 5;
    // Compared as a difference, so the test does not rely on how many waits came before.
    const int waitsBefore = f.composer.waits;
    f.owner.StopSecondary();
    EXPECT_TRUE(f.owner.ended.empty());
    EXPECT_EQ(f.owner.action.next.id, -1);
    // The composer is waited for once even when only a waiting action is dropped.
    EXPECT_EQ(f.composer.waits, waitsBefore + 1);

    f.owner.action.current.id = 6;
    f.owner.action.next.id = 7;
    f.owner.StopSecondary();
    // Only the playing action 6 is reported; 7 never started and disappears silently.
    EXPECT_EQ(f.owner.ended, (std::vector<int32_t> { 6 }));
    EXPECT_EQ(f.owner.action.current.id, -1);
    EXPECT_EQ(f.owner.action.next.id, -1);
}

// Remembers the attachment records whose batch is asked for; places none.
class RecordingFinder final : public ParticleBatchFinder {
public:
    size_t FindParticleBatch(ParticleBatchList&, const ModelPointRecord& record) override
    {
        // Keeps bare addresses, which identify a record only while its model is alive.
        seen.push_back(&record);
        return size_t(-1);
    }
    std::vector<const ModelPointRecord*> seen;
};

// Builds a model with a single attachment record, so posing it asks the finder exactly once and
// the record's address tells which model was posed.
SharedPtr<Model> ModelWithEmitter()
{
    auto model = MakeHeapShared<Model>();
    auto record = MakeHeapShared<ModelPointRecord>();
    record->hasThreePoints = 1;
    model->triangleAttachments.PushBack(record);
    return model;
}

TEST(SceneObjectStateRequests, SetTransformPosesTheModelThatPlays)
{
    Fixture f;
    const SharedPtr<Model> still = ModelWithEmitter();
    const SharedPtr<Model> baseModel = ModelWithEmitter();
    const SharedPtr<Model> actionModel = ModelWithEmitter();
    auto seenOf = [](const SharedPtr<Model>& m) { return m->triangleAttachments[0].Get(); };
    RecordingFinder finder;
    Matrix44 world;
    world.m[12] = 5.0f;

    // No layer has an animation yet, so the loaded model is the one to pose.
    f.owner.loadedModel = still;
    f.owner.SetTransform(world, 1, finder);
    EXPECT_EQ(f.owner.worldMatrix, world);
    ASSERT_EQ(finder.seen.size(), 1u);
    EXPECT_EQ(finder.seen.back(), seenOf(still));

    // A base animation only waits: nothing is posed.
    f.owner.base.next.id = 7;
    f.owner.SetTransform(world, 1, finder);
    // The count stays at 1: a waiting base animation already stops the still model from being
    // posed, although its own model is not there yet.
    EXPECT_EQ(finder.seen.size(), 1u);

    f.source.Add(7, { 5 });
    f.owner.base.current.id = 7;
    f.owner.base.current.player = AnimatedModel::Create(f.source, 7, 0, 0, false, false);
    f.owner.base.current.model = baseModel;
    f.owner.action.current.id = 8;
    f.owner.action.current.model = actionModel;
    CompletionTicket earlier;
    f.tickets.Acquire(earlier, 2);
    // Second in its group, so this ticket is not complete until the earlier one is marked done.
    f.tickets.Acquire(f.owner.action.current.ticket, 2);
    f.owner.SetTransform(world, 1, finder);
    EXPECT_EQ(finder.seen.back(), seenOf(baseModel)) << "the action's ticket is not complete yet";
    f.tickets.MarkDone(earlier);
    f.tickets.MarkDone(f.owner.action.current.ticket); // as the action's start marks it
    // Each try passes a new frame number, 2 to 4 at most, and the loop ends as soon as the
    // action's model is posed.
    for (int frame = 2; frame < 5 && finder.seen.back() != seenOf(actionModel); ++frame)
        f.owner.SetTransform(world, frame, finder);
    EXPECT_EQ(finder.seen.back(), seenOf(actionModel));

    // The matrix may be the state's own.
    f.owner.SetTransform(f.owner.worldMatrix, 6, finder);
    EXPECT_EQ(f.owner.worldMatrix, world);
}

class SceneObjectStateRecordingTarget final : public SceneDrawTarget {
public:
    void DrawModel(Model& model) override { drawn.push_back(&model); }
    // Returns a running count, so the value that Submit passes on reveals which batch answered
    // last.
    int32_t DrawAttached(ParticleBatch&) override { return ++attached; }
    std::vector<Model*> drawn;
    int32_t attached = 0;
};

TEST(SceneObjectStateRequests, SubmitDrawsBatchesAndOnlyAFinalisedModel)
{
    Fixture f;
    SceneObjectStateRecordingTarget target;
    EXPECT_EQ(f.owner.Submit(target), 0);

    ParticleDefinitionSet definitions;
    f.owner.particleBatches.push_back(MakeHeapShared<ParticleBatch>(definitions));
    f.owner.particleBatches.push_back(MakeHeapShared<ParticleBatch>(definitions));
    f.owner.shownModel = MakeHeapShared<Model>();
    f.owner.worldMatrix.m[13] = 7.0f;
    EXPECT_EQ(f.owner.Submit(target), 2) << "not finalised: the last batch's answer";
    EXPECT_TRUE(target.drawn.empty());
    // The world matrix reaches the model's draw parameters even while the model is not yet drawn.
    EXPECT_EQ(f.owner.shownModel->drawParams.modelMatrix[13], 7.0f);

    f.owner.shownModel->state = ModelState::Finalised;
    // With the model drawn the answer is 0, although the two batches returned 3 and 4 this time.
    EXPECT_EQ(f.owner.Submit(target), 0);
    EXPECT_EQ(target.attached, 4);
    ASSERT_EQ(target.drawn.size(), 1u);
    EXPECT_EQ(target.drawn[0], f.owner.shownModel.Get());

    f.owner.Reset();
    EXPECT_TRUE(f.owner.particleBatches.empty());
}

TEST(SceneObjectStateRequests, ResetEmptiesEveryChannelSoTheStillModelIsLoadedAgain)
{
    Fixture f;
    f.source.Add(7, { 5, 5 });
    f.source.Add(8, { 50 });
    f.Update();
    f.owner.RequestPrimary(7, 0, false);
    f.Run(2);
    ASSERT_TRUE(f.owner.RequestSecondary(false, 8, 0, 0));
    f.Run(2);
    ASSERT_EQ(f.owner.action.current.id, 8);
    // Forced, so that a request waits beside the playing one and Reset has a filled waiting slot
    // to empty.
    f.owner.RequestPrimary(7, 1, true);
    f.owner.Reset();
    for (const AnimationLayerState* s : { &f.owner.base.current, &f.owner.base.next, &f.owner.action.current,
                                          &f.owner.action.next })
        EXPECT_EQ(s->id, -1);
    EXPECT_FALSE(f.owner.shownModel);
    EXPECT_FALSE(f.owner.loadedModel);
    const size_t loads = f.owner.baseLoads.size();
    f.Update();
    // Exactly one further load, with id -1, shows that Reset also forgot that the still model had
    // been loaded.
    ASSERT_EQ(f.owner.baseLoads.size(), loads + 1);
    EXPECT_EQ(f.owner.baseLoads.back(), -1);
}

} // namespace
} // namespace hvn
