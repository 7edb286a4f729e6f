#include "app/AppMiniMenu.h"
#include "app/InterfaceModelCache.h"
#include "app/KilnApp.h"
#include "app/StartupHolders.h"
#include "core/HeapShared.h"
#include "settings/Locale.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Stands in for an object, recording which step it is and every change it hears.
class StepListener final : public AppModeListener {
public:
    StepListener(int32_t step, std::vector<int32_t>& told) : m_step(step), m_told(told) {}
    void OnModeChanged(AppMode, AppMode) override { m_told.push_back(m_step); }

private:
    int32_t m_step;
    std::vector<int32_t>& m_told;
};

// Counts the destructions of the objects an owned-object list is given.
class CreationTestOwnedObject final : public HeldObject {
public:
    explicit CreationTestOwnedObject(int32_t& destroyed) : m_destroyed(destroyed) {}
    ~CreationTestOwnedObject() override { ++m_destroyed; }

private:
    int32_t& m_destroyed;
};

const std::set<int32_t> kNonListenerSteps = {6, 19, 20, 21, 25, 37, 39, 40, 41, 42};

TEST(KilnAppCreation, TheTableHas42StepsOf32Listeners)
{
    auto steps = KilnApp::CreationSteps();
    ASSERT_EQ(steps.size(), 42u);
    int32_t listeners = 0;
    for (const auto& row : steps) {
        SCOPED_TRACE(row.step);
        EXPECT_EQ(row.listener, kNonListenerSteps.count(row.step) == 0);
        listeners += row.listener ? 1 : 0;
    }
    EXPECT_EQ(listeners, 32);
}

// Every step gets a stand-in (the table's own builds are not run): with the world endpoint list
// registered before and the console after, 33 and then 34 listeners, told newest first, which
// is the reverse step order; non-listener steps hear nothing.
TEST(KilnAppCreation, WithStandInsListenersAreAppendedInStepOrderAndToldInReverse)
{
    KilnApp app;
    std::vector<int32_t> told;
    StepListener endpoints(0, told);
    app.AddModeListener(&endpoints);

    std::vector<std::unique_ptr<StepListener>> objects;
    CreationStandIn<KilnApp> standIn = [&](const CreationStep<KilnApp>& row) -> AppModeListener* {
        objects.push_back(std::make_unique<StepListener>(row.step, told));
        return objects.back().get();
    };
    // A table whose rows are all without a build step, so every object is a stand-in.
    std::vector<CreationStep<KilnApp>> rows(KilnApp::CreationSteps().begin(), KilnApp::CreationSteps().end());
    for (auto& row : rows)
        row.build = nullptr;
    std::vector<int32_t> reached;
    RunCreation<KilnApp>(std::span<const CreationStep<KilnApp>>(rows), app, standIn,
                         [&](AppModeListener* listener) { app.AddModeListener(listener); },
                         [&](const CreationStep<KilnApp>& row, bool built) {
                             EXPECT_FALSE(built);
                             reached.push_back(row.step);
                         },
                         [] { return false; });
    EXPECT_EQ(reached.size(), 42u);
    EXPECT_EQ(app.ModeListenerCount(), 33u);
    StepListener console(100, told);
    app.AddModeListener(&console);
    EXPECT_EQ(app.ModeListenerCount(), 34u);

    app.SetMode(AppMode::LoginScreen);
    std::vector<int32_t> expected = {100};
    for (int32_t step = 42; step >= 1; --step) {
        if (kNonListenerSteps.count(step) == 0)
            expected.push_back(step);
    }
    expected.push_back(0);
    EXPECT_EQ(told, expected);
}

// The real construction on an application without archives: the holder steps are built, the
// steps that need the definitions or the login key stop it, and the rows reached are recorded.
TEST(KilnAppCreation, AFailingStepEndsTheConstructionAndTheLogSaysWhatWasBuilt)
{
    KilnApp app;
    EXPECT_FALSE(app.CreateSubsystemObjects());
    const auto& log = app.CreationLog();
    ASSERT_EQ(log.size(), 11u) << "the interface step (11) fails without a definition registry";
    EXPECT_EQ(log[1], (KilnApp::CreationRecord {2, true}));
    EXPECT_EQ(log[0], (KilnApp::CreationRecord {1, true}));
    EXPECT_NE(app.GetInputReports(), nullptr);
    EXPECT_EQ(log[5], (KilnApp::CreationRecord {6, true}));
    EXPECT_EQ(log[7], (KilnApp::CreationRecord {8, true}));
    // The script machine needs the registry and the hardware probe the graphics settings: their
    // steps run and make nothing, and add no listener.
    EXPECT_EQ(log[6], (KilnApp::CreationRecord {7, true}));
    EXPECT_EQ(log[8], (KilnApp::CreationRecord {9, true}));
    EXPECT_EQ(app.GetScripts(), nullptr);
    EXPECT_EQ(app.GetHardwareProbe(), nullptr);
    EXPECT_NE(app.SubsystemObjects().componentEventRelay, nullptr);
    EXPECT_NE(app.SubsystemObjects().interfaceModelCacheHolder, nullptr);
    EXPECT_EQ(app.SubsystemObjects().loginLinks, nullptr);
    EXPECT_EQ(log[9], (KilnApp::CreationRecord {10, true}));
    EXPECT_NE(app.GetMiniMenu(), nullptr);
    // The status box's link, the client reports, the variable store's mode link, the world
    // state's link, the model cache holder and the option menu are the listeners so far.
    EXPECT_EQ(app.ModeListenerCount(), 6u);
    app.Shutdown();
    EXPECT_EQ(app.ModeListenerCount(), 0u) << "released listeners leave the list";
}

// Every holder step on a bare application (the steps that need servers or definitions left
// out), then the shutdown: no listener is left in the list, also the script list cursor's,
// which no shutdown stage names.
TEST(KilnAppCreation, NoListenerIsLeftInTheListAfterShutdown)
{
    KilnApp app;
    std::vector<CreationStep<KilnApp>> rows(KilnApp::CreationSteps().begin(), KilnApp::CreationSteps().end());
    for (auto& row : rows) {
        if (row.step == 11 || row.step == 13)
            row.build = nullptr;
    }
    RunCreation<KilnApp>(std::span<const CreationStep<KilnApp>>(rows), app, {},
                         [&](AppModeListener* listener) { app.AddModeListener(listener); },
                         [](const CreationStep<KilnApp>&, bool) {}, [] { return false; });
    ASSERT_NE(app.SubsystemObjects().scriptListCursor, nullptr);
    // The client reports, the variable store's link, the world state's link, the model cache holder, the option menu,
    // the login links, the client state sync, the placement change registry, the tick callback
    // lists, the slot record table, the interface counters, the tile entity registry, the script
    // list cursor, the tick expiry list, the player and NPC tables, the hints, the owned-object
    // list and the tile paths.
    EXPECT_EQ(app.ModeListenerCount(), 19u);
    // The owned-object list hears the change: its objects and its held model are destroyed.
    ASSERT_NE(app.SubsystemObjects().ownedObjectList, nullptr);
    OwnedObjectList& owned = *app.SubsystemObjects().ownedObjectList;
    int32_t destroyed = 0;
    for (int32_t i = 0; i < 7; ++i)
        owned.objects.PushBack(std::make_unique<CreationTestOwnedObject>(destroyed));
    owned.heldModel = std::make_unique<CreationTestOwnedObject>(destroyed);
    app.SetMode(AppMode::LoginScreen);
    EXPECT_EQ(destroyed, 8);
    EXPECT_TRUE(owned.objects.IsEmpty());
    EXPECT_EQ(owned.heldModel, nullptr);
    // What a later mode hands it goes with the shutdown.
    owned.objects.PushBack(std::make_unique<CreationTestOwnedObject>(destroyed));
    app.Shutdown();
    EXPECT_EQ(app.ModeListenerCount(), 0u);
    EXPECT_EQ(app.SubsystemObjects().scriptListCursor, nullptr);
    EXPECT_EQ(app.SubsystemObjects().ownedObjectList, nullptr);
    EXPECT_EQ(destroyed, 9);
}

// The status box hears a change after every subsystem object's listener: an object added later
// (as the interface manager is) still sees the slot free, and the box then holds its message.
class SlotWatcher final : public AppModeListener {
public:
    explicit SlotWatcher(StatusBox& box) : m_box(box) {}
    void OnModeChanged(AppMode, AppMode) override { seen.push_back(m_box.MessageId()); }
    std::vector<int32_t> seen;

private:
    StatusBox& m_box;
};

TEST(KilnAppCreation, TheStatusBoxHearsModeChangesAfterTheSubsystemObjects)
{
    KilnApp app;
    EXPECT_FALSE(app.CreateSubsystemObjects());
    SlotWatcher watcher(app.GetStatusBox());
    app.AddModeListener(&watcher);
    app.SetMode(AppMode::LoginScreen);
    app.SetMode(AppMode::Game);
    EXPECT_EQ(watcher.seen, (std::vector<int32_t> {-1, -1}));
    EXPECT_EQ(app.GetStatusBox().MessageId(), StatusBox::kEnteringGame);
    EXPECT_EQ(std::string(app.GetStatusBox().MessageText().CStr()), "Loading - please wait.");
    EXPECT_TRUE(app.GetStatusBox().HoldLoading());
    const size_t listeners = app.ModeListenerCount();
    app.RemoveModeListener(&watcher);
    app.SetMode(AppMode::LoginScreen);
    EXPECT_FALSE(app.GetStatusBox().HoldLoading());
    EXPECT_EQ(listeners, 7u) << "the watcher beside the six of start-up";
    app.Shutdown();
    EXPECT_EQ(app.ModeListenerCount(), 0u);
}

TEST(KilnAppCreation, CurrentGameKindFollowsTheGameStartedFor)
{
    const GameRecord game5 {5, "Fifth", "fifth"};
    const struct {
        const GameRecord* game;
        int32_t kind;
    } cases[] = {{&GameById(0), 1}, {&GameById(3), 2}, {&GameById(1), 0}, {&game5, 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game ? c.game->id : -1);
        SetCurrentGameKind(&GameById(0));
        SetCurrentGameKind(c.game);
        EXPECT_EQ(CurrentGameKind(), c.kind);
    }
}

// What each holder keeps or forgets across mode changes, as (old, new) -> kept.
TEST(StartupHolders, ModeReactions)
{
    const struct {
        AppMode from;
        AppMode to;
        bool syncKept;
        bool tickListsKept;
        bool countersKept;
    } cases[] = {
        {AppMode::Game, AppMode::ConnectionLost, true, true, true},
        {AppMode::ConnectionLost, AppMode::LoginScreen, true, true, false},
        {AppMode::LoginScreen, AppMode::Lobby, false, false, false},
        {AppMode::LoginScreen, AppMode::Game, false, false, true},
        {AppMode::Lobby, AppMode::LoginScreen, false, true, false},
        {AppMode::Game, AppMode::Reconnected, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
        ClientStateSync sync;
        sync.pending[0].push_back({1, 2});
        sync.pending[1].push_back({3, 4});
        sync.callbacks.push_back({});
        sync.counter = 5;
        sync.flag = true;
        sync.OnModeChanged(c.from, c.to);
        EXPECT_EQ(!sync.pending[0].empty() && !sync.pending[1].empty() && !sync.callbacks.empty() &&
                      sync.counter == 5 && sync.flag,
                  c.syncKept);
        EXPECT_EQ(sync.pending[0].empty() && sync.pending[1].empty() && sync.callbacks.empty() &&
                      sync.counter == 0 && !sync.flag,
                  !c.syncKept);

        TickCallbackLists lists;
        lists.first.push_back({});
        lists.second.push_back({});
        lists.OnModeChanged(c.from, c.to);
        EXPECT_EQ(lists.first.size() + lists.second.size(), c.tickListsKept ? 2u : 0u);

        InterfaceCounters counters;
        counters.groups[5].count = 3;
        counters.records[10].count = 4;
        counters.OnModeChanged(c.from, c.to);
        EXPECT_EQ(counters.groups[5].count == 3 && counters.records[10].count == 4, c.countersKept);
        EXPECT_EQ(counters.records[10].owner, &counters);

        // These forget their state on every change.
        LoginLinks links;
        links.text = String("x");
        links.counter = 2;
        links.first = MakeHeapShared<HeldObject>();
        links.OnModeChanged(c.from, c.to);
        EXPECT_TRUE(links.text.IsEmpty());
        EXPECT_EQ(links.counter, 0);
        EXPECT_FALSE(links.first);

        ScriptListCursor cursor;
        int list = 0;
        cursor.list = &list;
        cursor.index = 7;
        cursor.OnModeChanged(c.from, c.to);
        EXPECT_EQ(cursor.list, nullptr);
        EXPECT_EQ(cursor.index, -1);

        TickExpiryList expiry;
        expiry.entries.push_back({std::vector<uint8_t>(8), 3});
        expiry.OnModeChanged(c.from, c.to);
        EXPECT_TRUE(expiry.entries.empty());
    }
}

TEST(StartupHolders, StartingState)
{
    ScriptListCursor cursor;
    EXPECT_EQ(cursor.list, nullptr);
    EXPECT_EQ(cursor.index, -1);
    SlotRecordTable table;
    EXPECT_EQ(table.groups[2][7], SlotRecordTable::kEmptyRecord);
    EXPECT_EQ(table.groups[0][0][2], -1);
    TextRecordList texts;
    EXPECT_EQ(texts.limit, INT_MAX);
    EXPECT_GE(texts.entries.capacity(), 10u);
    SharedLruCachePair pair;
    EXPECT_EQ(pair.first.Budget(), 64);
    EXPECT_EQ(pair.second.Budget(), 32);
}

// Each event goes to the handler of its kind, with the relay itself; a drag leaves the relay
// dragging until a release. A disabled relay, or a kind without a handler, relays nothing.
TEST(StartupHolders, ComponentEventRelayHandsEachEventToItsKindsHandler)
{
    using Kind = ComponentEventRelay::EventKind;
    struct Step {
        Kind kind;
        int32_t componentId;
        bool enabled;
        bool relayed;
        const char* handler; // the handler that ran, "" for none
        int32_t lastComponent;
        bool dragging;
    };
    const Step steps[] = {
        {Kind::Press,   0x10002, true,  true,  "press",   0x10002, false},
        {Kind::Drag,    0x10003, true,  true,  "drag",    0x10003, true },
        {Kind::Press,   0x10004, false, false, "",        0x10003, true },
        {Kind::Release, 0x10005, true,  true,  "release", 0x10005, false},
        {Kind::Drag,    0x10006, true,  false, "",        0x10005, false},
    };
    ComponentEventRelay relay;
    EXPECT_EQ(relay.lastComponent, -1);
    std::string ran;
    int32_t seenComponent = -1;
    auto handler = [&](const char* name) {
        return [&ran, &seenComponent, &relay, name](const ComponentEventRelay::Event& event, ComponentEventRelay& self) {
            EXPECT_EQ(&self, &relay);
            ran = name;
            seenComponent = event.componentId;
        };
    };
    relay.onPress = handler("press");
    relay.onRelease = handler("release");
    relay.onDrag = handler("drag");
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "component " << step.componentId);
        if (step.componentId == 0x10006)
            relay.onDrag = nullptr;
        ran.clear();
        relay.enabled = step.enabled;
        EXPECT_EQ(relay.Relay({step.kind, step.componentId, 3, 4}), step.relayed);
        EXPECT_EQ(ran, step.handler);
        if (step.relayed) {
            EXPECT_EQ(seenComponent, step.componentId);
        }
        EXPECT_EQ(relay.lastComponent, step.lastComponent);
        EXPECT_EQ(relay.dragging, step.dragging);
    }
}

// The relay's component map asks for 101 buckets, which the shared prime table makes 103, and
// has room for 100 entries of its own, all of which fit without growing; its first 256
// references live inside it. Releasing the relay releases every reference and the handlers (and
// what they hold).
TEST(StartupHolders, ComponentEventRelayKeepsItsRoomAndReleasesWhatItHolds)
{
    const HeldRef held = MakeHeapShared<HeldObject>();
    const HeldRef captured = MakeHeapShared<HeldObject>();
    {
        ComponentEventRelay relay;
        EXPECT_EQ(relay.components.BucketCount(), 103u);
        for (int64_t id = 0; id < 100; ++id)
            relay.components.FindOrInsert(id).iterator->value = int32_t(id);
        EXPECT_EQ(relay.components.BucketCount(), 103u);
        EXPECT_EQ(relay.components.Size(), 100u);
        for (size_t i = 0; i < ComponentEventRelay::kInlineReferences; ++i)
            relay.references.PushBack(held);
        EXPECT_TRUE(relay.references.IsInline());
        relay.references.PushBack(held);
        EXPECT_FALSE(relay.references.IsInline());
        relay.onDrag = [captured](const ComponentEventRelay::Event&, ComponentEventRelay&) {};
        EXPECT_EQ(held.UseCount(), 258);
        EXPECT_EQ(captured.UseCount(), 2);
    }
    EXPECT_EQ(held.UseCount(), 1);
    EXPECT_EQ(captured.UseCount(), 1);
}

// The holder starts without a cache, keeps one across mode changes and destroys it with itself.
TEST(StartupHolders, InterfaceModelCacheHolderOwnsItsCache)
{
    HeldRef model = MakeHeapShared<HeldObject>();
    {
        InterfaceModelCacheHolder holder;
        EXPECT_EQ(holder.cache, nullptr);
        holder.cache = std::make_unique<InterfaceModelCache>();
        holder.cache->slotGroups.push_back({model});
        holder.OnModeChanged(AppMode::Game, AppMode::LoginScreen);
        EXPECT_NE(holder.cache, nullptr);
        EXPECT_EQ(model.UseCount(), 2);
    }
    EXPECT_EQ(model.UseCount(), 1) << "the cache and what it held go with the holder";
}

// A reset forgets the lists and the current model; only releasing everything drops the slot
// groups too.
TEST(StartupHolders, InterfaceModelCacheResetKeepsSlotGroupsUnlessAllIsReleased)
{
    for (auto release : {InterfaceModelCache::Release::Lists, InterfaceModelCache::Release::All}) {
        HeldRef grouped = MakeHeapShared<HeldObject>();
        HeldRef current = MakeHeapShared<HeldObject>();
        InterfaceModelCache cache;
        cache.requestedIds = {4, 5, 6};
        cache.buildData.Resize(32, 0);
        cache.currentIndex = 2;
        cache.currentModel = current;
        cache.currentData = current;
        cache.slotGroups.push_back({grouped, nullptr, grouped, nullptr, grouped});
        cache.Reset(release);
        EXPECT_TRUE(cache.requestedIds.empty());
        EXPECT_EQ(cache.requestedIds.capacity(), 0u) << "the list's storage is freed";
        EXPECT_EQ(cache.buildData.Length(), 0u);
        EXPECT_EQ(cache.buildData.Data(), nullptr);
        EXPECT_EQ(cache.currentIndex, -1);
        EXPECT_EQ(current.UseCount(), 1);
        bool all = release == InterfaceModelCache::Release::All;
        EXPECT_EQ(cache.slotGroups.size(), all ? 0u : 1u);
        EXPECT_EQ(grouped.UseCount(), all ? 1 : 4);
    }
}

// The tick's expiry of the shared caches: an entry idle for 500 ticks and held by nobody else
// goes from both caches.
TEST(StartupHolders, SharedCachesExpireIdleEntriesAfter500Ticks)
{
    SharedLruCachePair pair;
    pair.first.Put(MakeHeapShared<HeldObject>(), 1);
    pair.second.Put(MakeHeapShared<HeldObject>(), 2);
    for (int tick = 0; tick < 499; ++tick)
        pair.ExpireIdle();
    EXPECT_TRUE(pair.first.Contains(1));
    EXPECT_TRUE(pair.second.Contains(2));
    pair.ExpireIdle();
    EXPECT_FALSE(pair.first.Contains(1));
    EXPECT_FALSE(pair.second.Contains(2));
}

} // namespace
} // namespace hvn
