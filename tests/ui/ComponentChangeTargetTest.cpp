// Queued server values reach the components of a loaded interface: the change queue picks what
// applies to which type, the target writes it into the component's own fields. A change for an
// interface that is not loaded, or for an index without a component, leaves everything as it was.
#include "ui/ComponentChangeTarget.h"

#include "core/HeapShared.h"
#include "core/String.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/ComponentFactory.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"
#include "ui/TextInputComponent.h"
#include "vars/ComponentIndex.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Runs queued changes through the whole path: a ComponentIndex holds them, asks StoreHost for the
// component of each uid, and writes through the ComponentChangeTarget that the host binds to the
// store. The fixture adopts a small interface with a panel, five children and one empty record.
// Each test queues values, calls ApplyDue and then reads the components' own fields. An empty
// queue after a pass shows that a change was used up, whether or not it had an effect.
constexpr int32_t kInterfaceId = 9;
// The values are also positions in the interface's records and in the type array of SetUp, so the
// order must match there. The children of the panel are the run from kText up to, but not
// including, kEmpty.
enum Index : int32_t { kPanel, kText, kGraphic, kModel, kButton, kInput, kEmpty, kCount };

// The interface id fills the upper 16 bits and the index the lower ones: the text component is 9 *
// 65536 + 1 = 589825.
constexpr int32_t Uid(int32_t index) { return kInterfaceId << 16 | index; }

// The queue's host over one interface store: components through the target, nothing else.
class StoreHost final : public ComponentIndexHost {
public:
    explicit StoreHost(InterfaceStore& store) : m_store(store) {}
    ChangeableComponent* FindComponent(int32_t uid) override
    {
        ++finds;
        // One target object serves all lookups and is bound again each time, so the returned
        // pointer stands for the latest uid only. A failed bind gives null. The count above
        // includes failed lookups, which the test of dropped changes relies on.
        return m_target.Bind(m_store, uid) ? &m_target : nullptr;
    }
    bool FindVariable(int32_t, VarRef&) override { return false; }
    VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 1000; }
    void ChangesApplied() override
    {
        // Ends the binding once the pass is over, so the target does not keep a component beyond
        // it.
        m_target.Release();
        released = true;
    }

    ComponentChangeTarget m_target;
    int finds = 0;
    bool released = false;

private:
    InterfaceStore& m_store;
};

class ComponentChangeTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto decoded = MakeHeapShared<DecodedInterface>();
        decoded->interfaceId = kInterfaceId;
        const uint8_t types[kCount] = {0, 4, 5, 6, 10, 13, 0};
        for (int32_t i = 0; i < kCount; ++i) {
            ChildEntry entry;
            // The last record stays without a child, to give the tests an index that exists but
            // has no component.
            if (i != kEmpty) {
                entry.child = ComponentFactory::Create(&store, types[i], 0);
                entry.hidden = 0;
                entry.child->interfaceId = kInterfaceId;
                entry.child->componentIndex = uint16_t(i);
            }
            decoded->components.PushBack(entry);
        }
        ComponentWithScroll& panel = *decoded->components[kPanel].child->AsContainer();
        for (int32_t i = kText; i < kEmpty; ++i) {
            Component& child = *decoded->components[i].child;
            // The link is made in both directions: the child points to its parent, and the panel's
            // list below gets an entry for the child. Hiding a child has to reach that list too.
            child.parent = decoded->components[kPanel].child;
            child.parentIndex = kPanel;
            panel.AppendStaticChild(decoded->components[i]);
        }
        decoded->roots.PushBack(decoded->components[kPanel]);
        // The fixture keeps its own reference, so tests can read the components without asking the
        // store.
        interface = decoded;
        store.Adopt(decoded);
    }

    template <typename T>
    T& At(int32_t index) const
    {
        // The cast is unchecked: T must fit the type that SetUp created at this index, and the
        // empty record must not be asked for.
        return static_cast<T&>(*interface->components[index].child);
    }

    // Queues a server value of (kind, uid) with integer values, as the property messages do.
    void Queue(int32_t kind, int32_t uid, std::vector<int32_t> values)
    {
        // The result is used without a null check: looking up a kind and uid that are not queued
        // yet yields an entry to fill in.
        ComponentChange& change = index.FindById(kind, uid);
        index.Unschedule(change);
        // There are three slots, so a caller must not pass more than three values. Slots beyond
        // the given values are left as they are.
        TypedValue* slots[3] = {&change.value1, &change.value2, &change.value3};
        for (size_t i = 0; i < values.size(); ++i)
            *slots[i] = MakeIntValue(values[i]);
    }

    // Members are built in the order they are declared, and host refers to store as index refers
    // to host, so this order must stay. The store gets no record table; its one interface comes
    // from Adopt.
    InterfaceStore store {static_cast<const InterfaceRecordTable*>(nullptr), MakeRecordComponent};
    SharedPtr<DecodedInterface> interface;
    StoreHost host {store};
    ComponentIndex index {host};
};

} // namespace

TEST_F(ComponentChangeTargetTest, EachKindWritesItsComponentsField)
{
    // A content height of 300 in a view of 100 leaves a scroll range of 0 to 200, which is why the
    // queued 500 ends as 200.
    At<ComponentWithScroll>(kPanel).scrollHeight = 300;
    At<ComponentWithScroll>(kPanel).computedHeight = 100;
    At<ModelComponent>(kModel).computedWidth = 64;
    // Cleared so that the model source row can show that the change itself marks the model as
    // dirty.
    At<ModelComponent>(kModel).modelDirty = 0;

    struct Case {
        const char* name;
        int32_t kind;
        int32_t index;
        std::vector<int32_t> values;
        std::function<bool()> holds;
    };
    ModelComponent& model = At<ModelComponent>(kModel);
    TextComponent& text = At<TextComponent>(kText);
    GraphicComponent& graphic = At<GraphicComponent>(kGraphic);
    ButtonComponent& button = At<ButtonComponent>(kButton);
    // The rows share one set of components, so a field written by one row is still set in the
    // later ones. The item view row depends on this, as well as on the width of 64 set above, with
    // which a queued 640 is stored as 320.
    const std::vector<Case> cases = {
        {"colour of any component",   6,  kGraphic, {0xF8F8F8},      [&] { return graphic.colour == 0xF8F8F8u; }},
        {"item and count",            9,  kGraphic, {4151, 3},       [&] { return graphic.itemId == 4151 && graphic.itemCount == 3; }},
        {"a button's item",           9,  kButton,  {995, 20},       [&] { return button.itemId == 995 && button.itemCount == 20; }},
        {"graphic id",                13, kGraphic, {77},            [&] { return graphic.graphic.spriteId == 77 && graphic.graphic.cachedAtlasKey == -1; }},
        {"graphic flag 4",            20, kGraphic, {1},             [&] { return (graphic.graphic.flags & GraphicProperties::kFlagRecordBit4) != 0; }},
        {"font",                      15, kText,    {495},           [&] { return text.text.fontId == 495; }},
        {"text flag",                 19, kText,    {1},             [&] { return text.text.textFlag; }},
        {"second text flag",          21, kButton,  {1},             [&] { return button.text.secondFlag; }},
        {"position and modes",        11, kText,    {12, -4},        [&] { return text.x == 12 && text.y == -4 && text.computedX == 12 && text.computedY == -4 && text.xMode == 0; }},
        {"scroll clamped to range",   12, kPanel,   {500},           [&] { return At<ComponentWithScroll>(kPanel).scrollY == 200; }},
        {"model source",              4,  kModel,   {55, 2, 9},      [&] { return model.modelId == 55 && model.modelSourceKind == 2 && model.ownerNameHash == 9 && model.modelDirty == 1; }},
        {"animation restarts",        5,  kModel,   {808},           [&] { return model.animationId == 808 && model.animationDirty == 1; }},
        {"model item",                9,  kModel,   {1042, 1},       [&] { return model.itemId == 1042 && model.itemCount == 1; }},
        {"item view scaled to width", 8,  kModel,   {100, 200, 640}, [&] { return model.angle1 == 100 && model.angle2 == 200 && model.zoom == 320; }},
        {"offsets and third angle",   10, kModel,   {3, -5, 1536},   [&] { return model.offset2dX == 3 && model.offset2dY == -5 && model.angle3 == 1536; }},
        {"recolour slot",             17, kModel,   {3, 0x1234, 0x4321}, [&] { return model.recolours && model.recolours->from[3] == 0x1234 && model.recolours->to[3] == 0x4321; }},
        {"retexture slot",            18, kModel,   {2, 40, -1},     [&] { return model.retextures && model.retextures->from[2] == 40 && model.retextures->to[2] == 0xFFFF; }},
    };
    // Applied one tick at a time, in order: the model's item (9) comes before its view (8), as
    // the item message queues them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Queue(c.kind, Uid(c.index), c.values);
        index.ApplyDue();
        EXPECT_TRUE(c.holds());
        EXPECT_EQ(index.Size(), 0u);
    }
}

TEST_F(ComponentChangeTargetTest, TextsGoToEachTextBearingTypeAndHiddenReachesTheParentsList)
{
    // The graphic has no text to set. It is included to show that such a change is taken off the
    // queue and does not stay there.
    for (int32_t i : {kText, kButton, kInput, kGraphic}) {
        // Filled in by hand because Queue writes integers only.
        ComponentChange& change = index.FindById(3, Uid(i));
        index.Unschedule(change);
        change.value1 = MakeStringValue(String("Changed"));
    }
    Queue(7, Uid(kModel), {1});
    index.ApplyDue();
    EXPECT_STREQ(At<TextComponent>(kText).text.text.CStr(), "Changed");
    EXPECT_STREQ(At<ButtonComponent>(kButton).text.text.CStr(), "Changed");
    EXPECT_STREQ(At<TextInputComponent>(kInput).CurrentText().CStr(), "Changed");
    EXPECT_EQ(index.Size(), 0u) << "the graphic's text change is removed without effect";
    EXPECT_EQ(At<ModelComponent>(kModel).hidden, 1);
    const ComponentWithScroll& panel = *interface->components[kPanel].child->AsContainer();
    // The panel's list starts at kText, which is index 1, so each child sits one place lower there
    // than in the interface's records: the model is record 3 but list entry 2.
    EXPECT_EQ(panel.StaticChildren()[kModel - 1].hidden, 1) << "the parent's list skips it";
    EXPECT_EQ(interface->components[kModel].hidden, 1);
    EXPECT_TRUE(host.released);
    EXPECT_EQ(host.m_target.Bound(), nullptr) << "nothing is held after the pass";
}

TEST_F(ComponentChangeTargetTest, SlotsAndMaterialsOutsideTheirRangesChangeNothing)
{
    ModelComponent& model = At<ModelComponent>(kModel);
    model.modelDirty = 0;
    struct Case {
        int32_t kind;
        std::vector<int32_t> values;
    };
    // Slots run from 0 to 15, so 16 and -1 are refused for both kinds. For a retexture the source
    // may not be -1 or 0xFFFF, and the target may not be -2 or 0xFFFF. A target of -1 is not in
    // this list because it is valid and is stored as 0xFFFF.
    for (const Case& c : std::vector<Case> {{17, {16, 1, 2}}, {17, {-1, 1, 2}}, {18, {16, 1, 2}}, {18, {0, -1, 2}},
                                            {18, {0, 0xFFFF, 2}}, {18, {0, 1, -2}}, {18, {0, 1, 0xFFFF}}}) {
        SCOPED_TRACE(c.kind);
        Queue(c.kind, Uid(kModel), c.values);
        index.ApplyDue();
        EXPECT_EQ(index.Size(), 0u) << "the change is still removed";
    }
    // Still null, not merely empty: a refused change must not even create the tables.
    EXPECT_FALSE(model.recolours);
    EXPECT_FALSE(model.retextures);
    EXPECT_EQ(model.modelDirty, 0);
}

TEST_F(ComponentChangeTargetTest, ChangesForInterfacesNotLoadedOrMissingComponentsAreDropped)
{
    // The first uid has the same lower half as the loaded text component, so a lookup that ignored
    // the interface id would write to that component and fail the checks at the end.
    const int32_t uids[] = {
        10 << 16 | kText,         // another interface, never loaded
        Uid(kEmpty),              // a record without a component
        Uid(kCount + 5),          // beyond the interface's records
        -1,                       // no component
    };
    for (int32_t uid : uids) {
        Queue(6, uid, {0x123456});
        Queue(15, uid, {7});
    }
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 0u) << "dropped, not retried";
    EXPECT_FALSE(store.LoadedInterface(10)) << "finding a component loads nothing";
    EXPECT_NE(At<TextComponent>(kText).colour, 0x123456u);
    EXPECT_EQ(At<TextComponent>(kText).text.fontId, -1);
    // Four uids with two changes each give eight lookups, so each change was really looked up
    // before it was dropped.
    EXPECT_GE(host.finds, 8);
}
