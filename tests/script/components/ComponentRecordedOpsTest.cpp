#include "script/ScriptEnvironment.h"
#include "script/components/ComponentOpTestSupport.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/ListComponent.h"
#include "vars/ComponentIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// A change index on a clock the test moves; no component is ever found, so a due change is
// dropped.
class FakeIndexHost final : public ComponentIndexHost {
public:
    ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, VarRef&) override { return false; }
    VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return now; }

    uint64_t now = 20000;
};

class RecordedIndexEnvironment final : public ScriptEnvironment {
public:
    ComponentIndex* ComponentChanges() const override { return index; }
    ComponentIndex* index = nullptr;
};

// One recorded setter run in a script on a fresh fixture whose interface 3 was opened normally,
// with the change index and fake clock of the case.
struct RecordingRun {
    FakeIndexHost host;
    ComponentIndex index { host };
    RecordedIndexEnvironment environment;
    ComponentFixture fixture;
    ScriptHarness harness;

    explicit RecordingRun(bool openFirst = true)
    {
        environment.index = &index;
        harness.runner.SetEnvironment(&environment);
        harness.runner.SetInterfaceStore(fixture.store.get());
        if (openFirst) {
            ArchiveStatus status = ArchiveStatus::NotFound;
            (void)fixture.store->GetInterface(status, kFixtureInterface, 0);
        }
    }
    ~RecordingRun() { harness.runner.SetEnvironment(nullptr); }

    // Each run is a new script id: the cache keeps what it decoded.
    bool Run(const std::string& source)
    {
        ++scriptId;
        if (!harness.Add(scriptId, source + "Return\n"))
            return false;
        return harness.Finished(harness.Run(scriptId));
    }

    uint32_t scriptId = 0;
};

struct RecordCase {
    const char* name;
    int32_t active;
    int32_t byId;
    int32_t index;
    std::vector<int32_t> operands;
    // The kind recorded under the component's uid; 0 when nothing may be recorded.
    int32_t kind;
};

// Each recorded setter, in both forms, touches its kind under the component's uid, with the
// hold running 500 ms from now; where it does not apply it records nothing.
TEST(ComponentRecordedOps, SettersTouchTheirKindWhereTheyApply)
{
    // clang-format off
    const RecordCase cases[] = {
        {"font of a text",             983,  184,  kText,        {77},      15},
        {"same font again",            983,  184,  kText,        {495},     15},
        {"font of a rectangle",        983,  184,  kRectangle,   {77},       0},
        {"text flag of a list",        1194, 1352, kList,        {1},       19},
        {"second text flag",           634,  61,   kButton,      {1},       21},
        {"sprite of a graphic",        863,  597,  kGraphic,     {5},       13},
        {"sprite of a text input",     863,  597,  kTextInput,   {5},       13},
        {"sprite of a rectangle",      863,  597,  kRectangle,   {5},        0},
        {"list header through slot 2", 1615, 883,  kList,        {5, 2},    13},
        {"slot 0 of a list",           1615, 883,  kList,        {5, 0},     0},
        {"bit 4 of a check box",       1599, 1433, kCheckbox,    {1},       20},
        {"bit 4 of a list",            1599, 1433, kList,        {1},        0},
        {"base colour",                1119, 1579, kRectangle,   {0x445566}, 6},
        {"base colour of nothing",     1119, 1579, kNoComponent, {0x445566}, 0},
    };
    // clang-format on
    for (const RecordCase& c : cases) {
        for (bool byId : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (byId ? " (by id)" : " (active)"));
            RecordingRun run;
            const std::string source = byId ? PushInts(c.operands) + PushInts({ Uid(c.index) }) + Op(c.byId)
                                            : MakeActive(c.index) + PushInts(c.operands) + Op(c.active);
            ASSERT_TRUE(run.Run(source));
            EXPECT_EQ(run.harness.state->intCount, 0u);
            if (c.kind == 0) {
                EXPECT_EQ(run.index.Size(), 0u);
                continue;
            }
            EXPECT_EQ(run.index.Size(), 1u);
            const ComponentChange* change = run.index.Find(c.kind, Uid(c.index));
            ASSERT_NE(change, nullptr);
            EXPECT_TRUE(change->inTouchSet);
            EXPECT_EQ(change->expiry, run.host.now + ComponentIndex::kHoldMilliseconds);
            EXPECT_FALSE(change->hasServerValue);
        }
    }
}

// What the recorded setters store: the sprite setters also drop the shown item and the atlas key.
TEST(ComponentRecordedOps, SettersStoreTheirValues)
{
    RecordingRun run;
    auto* graphic = static_cast<GraphicComponent*>(run.fixture.At(kGraphic));
    graphic->SetItemId(4151);
    graphic->graphic.cachedAtlasKey = 99;
    auto* list = static_cast<ListComponent*>(run.fixture.At(kList));
    ASSERT_TRUE(run.Run(MakeActive(kGraphic) + PushInts({ 6 }) + Op(863) +                  //
                        PushInts({ 81, 2, Uid(kList) }) + Op(883) +                          //
                        PushInts({ 1, Uid(kText) }) + Op(61) + PushInts({ 2, Uid(kText) }) + Op(1352) + //
                        PushInts({ 1, Uid(kGraphic) }) + Op(1433) + PushInts({ -7, Uid(kLine) }) + Op(1579)));
    EXPECT_EQ(graphic->graphic.spriteId, 6);
    EXPECT_EQ(graphic->GetItemId(), -1);
    EXPECT_EQ(graphic->graphic.cachedAtlasKey, -1);
    EXPECT_EQ(list->headerGraphic.spriteId, 81);
    EXPECT_EQ(list->buttonGraphic.spriteId, 71);
    auto* text = static_cast<TextComponent*>(run.fixture.At(kText));
    EXPECT_TRUE(text->text.secondFlag);
    EXPECT_FALSE(text->text.textFlag);  // only 1 sets it
    EXPECT_NE(graphic->graphic.flags & GraphicProperties::kFlagRecordBit4, 0);
    EXPECT_EQ(run.fixture.At(kLine)->colour, uint32_t(-7));
}

// A script's font change holds the server's value for the text back for 500 ms.
TEST(ComponentRecordedOps, AServerValueWaitsHalfASecondAfterAScriptChange)
{
    RecordingRun run;
    ASSERT_TRUE(run.Run(MakeActive(kText) + PushInts({ 77 }) + Op(983)));
    ComponentChange& change = run.index.FindById(15, Uid(kText));
    change.value1 = TypedValue::FromU32(300);
    run.index.Unschedule(change);
    EXPECT_EQ(run.index.ApplySetSize(), 0u);
    run.host.now += ComponentIndex::kHoldMilliseconds - 1;
    run.index.ApplyDue();
    EXPECT_EQ(run.index.Size(), 1u);
    run.host.now += 1;
    run.index.ApplyDue();
    EXPECT_EQ(run.index.Size(), 0u);
}

// An interface whose first decode a by-id operation asked for is the script's own: changes to it
// are made and never recorded, also once it is later opened normally.
TEST(ComponentRecordedOps, AnInterfaceFirstLoadedByIdRecordsNothing)
{
    RecordingRun run(false);
    ASSERT_TRUE(run.Run(PushInts({ 77, Uid(kText) }) + Op(184)));
    ArchiveStatus status = ArchiveStatus::NotFound;
    EXPECT_EQ(run.fixture.store->GetInterface(status, kFixtureInterface, 0)->loadFlag, 1);
    EXPECT_EQ(static_cast<TextComponent*>(run.fixture.At(kText))->text.fontId, 77);
    ASSERT_TRUE(run.Run(MakeActive(kText) + PushInts({ 78 }) + Op(983)));
    EXPECT_EQ(static_cast<TextComponent*>(run.fixture.At(kText))->text.fontId, 78);
    EXPECT_EQ(run.index.Size(), 0u);
}

// A dynamic child takes the change and records nothing.
TEST(ComponentRecordedOps, ADynamicChildRecordsNothing)
{
    RecordingRun run;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr container = run.fixture.store->GetComponent(status, Uid(kContainer));
    ComponentPtr child = MakeRecordComponent(run.fixture.store.get(), 4, 0);
    ASSERT_TRUE(child);
    Component::SetDynamicParent(*child, container, 3);
    ASSERT_TRUE(container->AsContainer()->AddDynamicChild(child));
    ASSERT_TRUE(run.harness.Add(100, PushInts({ 77 }) + Op(983) + "Return\n"));
    ScriptRef script;
    ASSERT_EQ(run.harness.cache.Get(100, script), ArchiveStatus::Ready);
    ScriptVMState* state = run.harness.runner.AcquireState(script);
    ASSERT_NE(state, nullptr);
    state->activeA.component = child;
    state->activeA.interface = run.fixture.store->LoadedInterface(kFixtureInterface);
    EXPECT_EQ(run.harness.runner.Interpret(*state, ScriptRunner::kDefaultLimit), nullptr);
    EXPECT_EQ(static_cast<TextComponent*>(child.Get())->text.fontId, 77);
    EXPECT_EQ(run.index.Size(), 0u);
}

} // namespace
} // namespace hvn
