// Players changing looks and animations between two frames: which players are applicable, the
// appearance a request waits for, completion tickets, and an appearance dressing a player's
// model set.
#include "core/HeapShared.h"
#include "handlers/EntityTables.h"
#include "handlers/PlayerFrameChanges.h"
#include "handlers/RegistryCharacterServices.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerHighlight.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/PlayerCharacter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

// Drives players through a frame's pending changes and checks what each one wears and plays
// afterwards. The fixture fills an entity table with players 1 to 3, hangs a decoded appearance or
// an animation request on a player, then runs `ApplyPlayerFrameChanges` over the table. Whether a
// change lands depends on the player's `stateCode`, on being the local player and on the ticket
// registry that the pending appearances share. The later tests skip table and tickets: they apply
// an `AppearanceBody` straight to a player and inspect the model set it fills, so a look has to be
// applied before that set can be read.
class Context final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return &info; }
    const PlayerHighlight* LocalPlayer() const override { return &local; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }

    LocalPlayerInfo info;
    PlayerHighlight local {0};
    HighlightStyleTable styles;
};

// Finds no sequence and no frames, so the tests can watch requests being taken and overrides being
// set without any animation data behind them.
class NoAnimations final : public AnimationSource {
public:
    SharedPtr<SequenceDefinition> Definition(int32_t) override { return {}; }
    SharedPtr<const FrameTimeline> Frames(const SequenceDefinition&, int32_t, const SharedPtr<Model>&) override
    {
        return {};
    }
};

// Builds a look with a kit in slot 0, an object in slot 1 and the remaining slots empty. `slots`
// must be at least 1, because slot 0 is written without a check; only slot 1 is guarded.
std::shared_ptr<AppearanceBody> Body(size_t slots, int32_t animationSet)
{
    auto body = std::make_shared<AppearanceBody>();
    body->slots.assign(slots, AppearanceBody::SlotValue {});
    body->customisations.assign(slots, SharedPtr<SlotCustomisation>());
    body->slots[0].kitId = 5;
    if (slots > 1)
        body->slots[1].objectId = 7;
    // One real customisation among null ones lets a test compare pointers to see whether the
    // object is shared.
    body->customisations[0] = MakeHeapShared<SlotCustomisation>();
    body->colourRow1[2] = 3;
    body->animationSetId = animationSet;
    body->variant = 1;
    return body;
}

class PlayerFrameChanges : public ::testing::Test {
protected:
    static constexpr int32_t kLocal = 1;
    static constexpr int32_t kFrame = 100;
    static constexpr int32_t kOpenGroup = 3;

    void SetUp() override
    {
        // Must come before any `Pend`, which hands `services` to each pending appearance it
        // constructs.
        services.tickets = &tickets;
        tickets.AdvanceCycle();
        for (int32_t i = 1; i <= 3; ++i) {
            SharedPtr<PlayerCharacter> p = MakeHeapShared<PlayerCharacter>(i, highlight);
            p->EnableAnimation(animations, nullptr, nullptr);
            players.push_back(p);
            ASSERT_TRUE(table.Set(i, p));
        }
        // Runs once all three players are set, so the lists are built from the full table.
        table.RebuildLists();
    }
    // Each pending appearance was constructed from its player and `services`, so it is dropped
    // here while the fixture's members still exist.
    void TearDown() override
    {
        for (const SharedPtr<PlayerCharacter>& p : players)
            p->server.pending.reset();
    }

    // Takes the 1-based table index: player 1 is element 0. Index 0 would wrap to a huge `size_t`.
    PlayerCharacter& Player(int32_t index) { return *players[size_t(index - 1)]; }

    // A decoded appearance waiting on the player, with a ticket of `group` (0: none).
    PendingAppearance& Pend(PlayerCharacter& p, int32_t group, std::shared_ptr<AppearanceBody> body)
    {
        const uint8_t none = 0;
        // Replaces whatever the player had waiting. The size is 0, so no appearance bytes are
        // supplied, and a group other than 0 also turns on the ticket requirement.
        p.server.pending = std::make_unique<PendingAppearance>(p, &none, 0, group != 0, group, services);
        p.server.pending->fields.body = std::move(body);
        // The body is put in by hand and marked as decoded, so only the ticket and the player's
        // applicability are left to hold it back.
        p.server.pending->decoded = 1;
        return *p.server.pending;
    }
    void Request(PlayerCharacter& p, std::array<int32_t, 4> ids)
    {
        p.server.animationRequest = std::make_unique<CharacterAnimationRequest>();
        p.server.animationRequest->ids = ids;
    }

    Context highlight;
    NoAnimations animations;
    CompletionTicketRegistry tickets;
    PendingAppearanceServices services;
    EntityTable table {16};
    std::vector<SharedPtr<PlayerCharacter>> players;
};

TEST_F(PlayerFrameChanges, ApplicablePlayersTakeTheirLooksAndThenTheirAnimations)
{
    // One row is one call of the frame step: the first fields set up the player, the last two say
    // what must have landed.
    struct Case {
        const char* name;
        int32_t index;
        bool ordered;     // the player has an ordering code
        bool appearance;  // an appearance waits
        bool ticketed;    // ... with a ticket the frame cannot pass
        bool request;
        bool dressed;     // expected: the appearance was applied
        bool animated;    // expected: the request was applied
    };
    // Rows reuse players 2 and 3, so each relies on the cleanup at the end of the loop. The fourth
    // row shows the dependency: its request could go on by itself, as in the fifth, but stays back
    // while the appearance waits for its ticket.
    const std::vector<Case> cases = {
        {"ordered player",                     2, true,  true,  false, true,  true,  true},
        {"local player without a code",        kLocal, false, true, false, true, true, true},
        {"other player without a code waits",  3, false, true,  false, true,  false, false},
        {"request waits for the appearance",   2, true,  true,  true,  true,  false, false},
        {"request alone",                      2, true,  false, false, true,  false, true},
        {"unordered request alone waits",      3, false, false, false, true,  false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerCharacter& p = Player(c.index);
        // Without this, player 2 would still wear the first row's look in the fourth row, and
        // `dressed` could not be told from a leftover.
        p.appearanceModels.reset();
        // 0xFFFF stands for having no ordering code; 40 is simply a value other than that.
        p.stateCode = c.ordered ? 40 : 0xFFFF;
        // A ticket whose cycle's events are not over.
        if (c.appearance)
            Pend(p, c.ticketed ? kOpenGroup : 0, Body(2, 9));
        if (c.request)
            Request(p, {21, -1, -1, -1});
        ApplyPlayerFrameChanges(table, kLocal, kFrame, &tickets);
        EXPECT_EQ(bool(p.appearanceModels), c.dressed);
        // An applied appearance is consumed. One that was not applied must stay for a later frame,
        // and a row without one has nothing left either way.
        EXPECT_EQ(bool(p.server.pending), c.appearance && !c.dressed);
        // Comparing with `animated` alone works because each row makes a request; a row without
        // one would need its own condition here.
        EXPECT_EQ(bool(p.server.animationRequest), !c.animated);
        EXPECT_EQ(p.MovementOverrides().has_value(), c.animated);
        // Holds for the third row only: becoming ready does not depend on the player being
        // applicable, only putting the look on does.
        if (c.appearance && !c.dressed && !c.ticketed) {
            EXPECT_EQ(p.server.pending->ready, 1) << "it still becomes ready";
        }
        p.server.pending.reset();
        p.server.animationRequest.reset();
        // Four -1 ids take the overrides off again. Otherwise player 2, animated in the first row,
        // would still report overrides in the fourth, which expects none.
        p.SetMovementAnimations({-1, -1, -1, -1}, 0, false, 0);
    }
}

TEST_F(PlayerFrameChanges, TwoPlayersOfOneTicketGroupChangeLooksInTheSameFrame)
{
    constexpr int32_t kGroup = 7;
    for (int32_t i : {2, 3}) {
        // With an ordering code both players are applicable, which leaves the ticket as the only
        // thing that can delay them.
        Player(i).stateCode = 40;
        Pend(Player(i), kGroup, Body(2, 9));
        ASSERT_EQ(Player(i).server.pending->needsTicket, 1);
    }
    // Letting cycles go by is not enough: the check below still finds player 2 undressed until the
    // tickets are marked done.
    for (int32_t i = 0; i < 8; ++i)
        tickets.AdvanceCycle();
    // Nothing passes before the group's events are over.
    ApplyPlayerFrameChanges(table, kLocal, kFrame - 1, &tickets);
    EXPECT_FALSE(Player(2).appearanceModels);
    // Both tickets are marked before the next frame runs, so neither player gets a head start.
    // This reads `pending`, which is still there because nothing has been applied.
    for (int32_t i : {2, 3})
        tickets.MarkDone(Player(i).server.pending->ticket);
    // Holds the first frame in which player 2 (entry 0) and player 3 (entry 1) were seen dressed;
    // -1 means not yet.
    int32_t dressedAt[2] = {-1, -1};
    // Tries frames 100 to 109, since the test fixes only that both change together, not in which
    // frame.
    for (int32_t frame = kFrame; frame < kFrame + 10; ++frame) {
        ApplyPlayerFrameChanges(table, kLocal, frame, &tickets);
        for (int32_t k = 0; k < 2; ++k) {
            if (dressedAt[k] == -1 && Player(2 + k).appearanceModels)
                dressedAt[k] = frame;
        }
    }
    // Needed before the comparison: if neither player were ever dressed, -1 would equal -1 and the
    // test would pass.
    ASSERT_NE(dressedAt[0], -1);
    EXPECT_EQ(dressedAt[0], dressedAt[1]);
}

TEST(PlayerAppearanceApply, AppearancesDressOneModelSetAndKeepItsRecentLooks)
{
    Context highlight;
    // `held` owns the player; `p` is a plain reference that is valid only as long as it does.
    const SharedPtr<PlayerCharacter> held = MakeHeapShared<PlayerCharacter>(4, highlight);
    PlayerCharacter& p = *held;
    const std::shared_ptr<AppearanceBody> first = Body(3, 9);
    first->transformId = -1;
    EXPECT_EQ(p.GetMovementSetId(), -1) << "a new player has no animation set until it wears a look";
    first->Apply(p);
    ASSERT_TRUE(p.appearanceModels);
    // Kept to compare addresses after the second look, which must refill this set and not replace
    // it.
    ModelResourceSet* set = p.appearanceModels.get();
    EXPECT_EQ(p.GetMovementSetId(), 9);
    ASSERT_EQ(set->appearance.slots.Size(), 3u);
    // A kit id lands in `firstId` and an object id in `secondId`; the side that is not used reads
    // `kNone`.
    EXPECT_EQ(set->appearance.slots[0].firstId, 5u);
    EXPECT_EQ(set->appearance.slots[0].secondId, ModelResourceSet::kNone);
    EXPECT_EQ(set->appearance.slots[1].secondId, 7u);
    EXPECT_EQ(set->appearance.slots[2].firstId, ModelResourceSet::kNone);
    EXPECT_EQ(set->appearance.customisations[0].Get(), first->customisations[0].Get()) << "shared, not copied";
    EXPECT_EQ(set->appearance.bytes1.Size(), AppearanceBody::kColourRow);
    EXPECT_EQ(set->appearance.bytes1[2], 3);
    EXPECT_EQ(set->appearance.variant, 1u);
    // The body's `transformId` of -1 turns into `kNone` here, while the second look's 12 is
    // carried over as it is.
    EXPECT_EQ(set->singleDefinitionId, ModelResourceSet::kNone);
    EXPECT_EQ(set->partHandles.Size(), 3u);

    // Something built and remembered from the first look.
    AssetHandle built;
    built.Assign(MakePooledModel());
    // The same model is put in three places: the two handles must be emptied by the next look, the
    // remembered entry must outlive it.
    set->modelHandles[1] = built;
    set->partHandles[0][1] = built;
    set->RememberBuiltModel(ModelResourceSet::CacheGroup::Primary, built);

    // Five slots after three, so the per-slot arrays have to grow along with the look.
    const std::shared_ptr<AppearanceBody> second = Body(5, 9);
    second->transformId = 12;
    second->Apply(p);
    EXPECT_EQ(p.appearanceModels.get(), set) << "the same set is dressed again";
    EXPECT_EQ(set->appearance.slots.Size(), 5u);
    EXPECT_EQ(set->partHandles.Size(), 5u);
    for (const auto& handles : set->partHandles)
        EXPECT_FALSE(handles[1].HoldsAnything());
    EXPECT_FALSE(set->modelHandles[1].HoldsAnything());
    EXPECT_EQ(set->singleDefinitionId, 12u);
    // The first look is still among the recent ones.
    second->Apply(p);
    // The lookup takes a cache group but no look, so the first look has to be worn again before
    // its model can be found.
    first->Apply(p);
    ASSERT_NE(set->FindBuiltModel(ModelResourceSet::CacheGroup::Primary), nullptr);
    // Same model object as the one remembered, so it was kept and not built anew.
    EXPECT_EQ(set->FindBuiltModel(ModelResourceSet::CacheGroup::Primary)->holder->handle.GetModel().Get(),
              built.GetModel().Get());
}

// The two overrides a player's model set takes: kind 1 over slot 1, kind 0 over slot 2; -1 takes
// a kind off, a changed slot drops the built model so that the next build wears the override.
TEST(PlayerAppearanceApply, ResourcePassesLayAndTakeOffTheTwoOverrides)
{
    Context highlight;
    const SharedPtr<PlayerCharacter> held = MakeHeapShared<PlayerCharacter>(4, highlight);
    PlayerCharacter& p = *held;
    EXPECT_FALSE(p.SetResourcePasses(20, 30)) << "no model set before a look";
    EXPECT_FALSE(p.RebindResourcePasses());
    Body(3, 9)->Apply(p);
    ModelResourceSet& set = *p.appearanceModels;
    // `Body` leaves slot 2 empty; the 9 gives the kind 0 override a value to cover and to bring
    // back when it is taken off.
    set.appearance.slots[2].secondId = 9;
    // `layouts` is indexed by kind and names the slot that kind covers. The first argument of
    // `SetResourcePasses` is kind 1 and the second kind 0, so `worn` lists slot 1 before slot 2 to
    // match.
    set.layouts[1].slot = 1;
    set.layouts[0].slot = 2;
    auto worn = [&set] {
        return std::vector<uint32_t>({set.appearance.slots[1].secondId, set.appearance.slots[2].secondId});
    };
    struct Step {
        const char* name;
        int32_t first;
        int32_t second;
        bool changed;
        std::vector<uint32_t> after;
    };
    // Steps build on each other. After 20 and 30 are on, -1 and 30 brings slot 1 back to its own 7
    // and keeps 30; then 21 and -1 covers slot 1 again and returns slot 2 to 9.
    const Step steps[] = {
        {"both laid on",        20, 30, true,  {20, 30}},
        {"the same again",      20, 30, false, {20, 30}},
        {"kind 1 taken off",    -1, 30, true,  {7, 30}},
        {"kind 1 on, 0 off",    21, -1, true,  {21, 9}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A new model for each step, so that the last check can tell a dropped model from one an
        // earlier step had already removed.
        set.modelHandles[1].Assign(MakePooledModel());
        EXPECT_EQ(p.SetResourcePasses(step.first, step.second), step.changed);
        EXPECT_EQ(worn(), step.after);
        EXPECT_EQ(set.modelHandles[1].HoldsAnything(), !step.changed);
    }
    // The last step left 21 over slot 1, so this call still has something to take off and reports
    // a change; the next has nothing.
    EXPECT_TRUE(p.RebindResourcePasses());
    EXPECT_EQ(worn(), std::vector<uint32_t>({7, 9}));
    EXPECT_FALSE(p.RebindResourcePasses()) << "both are off already";
}

TEST(PlayerAppearanceApply, WithoutModelServicesAPlayerModelWaits)
{
    Context highlight;
    const SharedPtr<PlayerCharacter> held = MakeHeapShared<PlayerCharacter>(4, highlight);
    PlayerCharacter& p = *held;
    AssetHandle out;
    EXPECT_EQ(p.UpdateModel(out), ArchiveStatus::Pending) << "no appearance yet";
    Body(2, 9)->Apply(p);
    EXPECT_EQ(p.UpdateModel(out), ArchiveStatus::Pending) << "no services";
    const ModelRequestContext models;
    // The definitions getter returns null and the last argument is null too, so the service object
    // exists but has nothing to look things up in.
    RegistryCharacterServices services([] { return static_cast<ConfigDefinitions*>(nullptr); }, models, nullptr);
    p.services = &services;
    EXPECT_EQ(p.UpdateModel(out), ArchiveStatus::Pending) << "no registry, no queue";
    // 5 and 7 are the kit and object ids `Body` puts in slots 0 and 1; both lookups come back
    // empty.
    EXPECT_FALSE(services.FindBodyPart(5));
    EXPECT_FALSE(services.FindItem(7));
    EXPECT_EQ(services.RequestOverrideModel(3, out), ArchiveStatus::Pending);
    // `out` went through each request above, so a pending result must leave the handle empty.
    EXPECT_FALSE(out.HoldsAnything());
}

} // namespace
} // namespace hvn
