#include "vars/ComponentIndex.h"

#include "core/String.h"
#include "net/MessageTables.h"
#include "vars/ChangeableComponent.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// An interface component that records what the queue did to it.
class StandInComponent : public ChangeableComponent {
public:
    explicit StandInComponent(uint8_t componentType)
        : type(componentType)
    {
    }
    uint8_t Type() const override { return type; }
    void SetText(const String& t) override { Note("text " + std::string(t.CStr())); }
    void SetInputText(const String& t) override { Note("input " + std::string(t.CStr())); }
    ModelValues Model() const override { return model; }
    void SetModel(const ModelValues& v) override { model = v; }
    void ReleaseBuiltModel() override { ++releases; }
    void ClearBuiltModel() override { Note("clear model"); }
    int32_t AnimationId() const override { return animation; }
    void RestartAnimation(int32_t id) override
    {
        animation = id;
        Note("animation " + std::to_string(id));
    }
    void SetColour(uint32_t c) override { Note("colour " + std::to_string(c)); }
    void SetChildFlag(bool on) override { Note(std::string("child ") + (on ? "1" : "0")); }
    void SetView(int32_t a, int32_t b, int32_t scale) override
    {
        Note("view " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(scale));
    }
    int32_t ModelReference() const override { return modelReference; }
    int32_t OptionalSize() const override { return optionalSize; }
    int32_t Width() const override { return width; }
    void SetViewOffsets(uint32_t a, uint32_t b, int32_t third) override
    {
        Note("offsets " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(third));
    }
    void SetFirstTypeValue(int32_t v) override { Note("first " + std::to_string(v)); }
    void SetSecondTypeValue(int32_t v) override { Note("second " + std::to_string(v)); }
    Placement GetPlacement() const override { return placement; }
    void SetPlacement(const Placement& p) override { placement = p; }
    void NotifyChanged() override { Note("changed"); }
    int32_t ScrollY() const override { return scrollY; }
    int32_t ContentHeight() const override { return 300; }
    int32_t ViewHeight() const override { return 100; }
    void SetScrollY(int32_t y) override
    {
        scrollY = y;
        Note("scroll " + std::to_string(y));
    }
    void SetGraphic(int32_t id) override { Note("graphic " + std::to_string(id)); }
    void SetFont(int32_t id) override { Note("font " + std::to_string(id)); }
    void SetSubstitution(int32_t slot, int32_t a, int32_t b) override
    {
        Note("slot " + std::to_string(slot) + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void SetModelTriple(int32_t a, int32_t b, int32_t c) override
    {
        Note("triple " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void SetTextFlag(bool on) override { Note(std::string("text flag ") + (on ? "1" : "0")); }
    void SetGraphicFlag(bool on) override { Note(std::string("graphic flag ") + (on ? "1" : "0")); }
    void SetTextSecondFlag(bool on) override { Note(std::string("second flag ") + (on ? "1" : "0")); }

    void Note(const std::string& line) { log.push_back(line); }

    uint8_t type;
    ModelValues model {7, 1, 0};
    int32_t releases = 0;
    int32_t animation = 5;
    int32_t modelReference = 0;
    int32_t optionalSize = 0;
    int32_t width = 64;
    Placement placement;
    int32_t scrollY = 50;
    std::vector<std::string> log;
};

class IndexHost : public ComponentIndexHost {
public:
    ChangeableComponent* FindComponent(int32_t uid) override
    {
        auto it = components.find(uid);
        return it == components.end() ? nullptr : it->second;
    }
    bool FindVariable(int32_t id, VarRef& out) override
    {
        if (!definitionsLoaded)
            return false;
        out = VarRef {};
        out.id = id;
        out.type = VarTypeRegistry::Type0();
        return true;
    }
    VarDomain* SyncedVars() override { return &vars; }
    void NoteVariableChanged(int32_t ring, int32_t id) override { notified.push_back({ring, id}); }
    void SetWorldTarget(const AnyCoord& source, uint64_t selector, const AnyCoord& target) override
    {
        worldTargets.push_back({source.x, float(selector), target.x});
    }
    SharedPtr<ServerConnection> ActiveConnection() override { return connection; }
    uint64_t NowMilliseconds() const override { return now; }

    std::map<int32_t, ChangeableComponent*> components;
    bool definitionsLoaded = true;
    VarDomain vars;
    std::vector<std::pair<int32_t, int32_t>> notified;
    std::vector<std::vector<float>> worldTargets;
    SharedPtr<ServerConnection> connection;
    uint64_t now = 10000;
};

class ComponentIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VarTypeRegistry::Build();
        host.components[kUid] = &text;
    }

    // A server message's change of (kind, id) with one integer value.
    void ServerSets(int32_t kind, int32_t id, int32_t value)
    {
        ComponentChange& change = index.FindById(kind, id);
        index.Unschedule(change);
        change.value1 = MakeIntValue(value);
    }

    static constexpr int32_t kUid = (12 << 16) | 3;
    IndexHost host;
    ComponentIndex index {host};
    StandInComponent text {4};
};

TEST_F(ComponentIndexTest, ServerValueOnATouchedChangeWaitsForTheTouchToExpire)
{
    index.Touch(index.FindById(15, kUid)); // the script changes the font itself
    host.now += 100;
    ServerSets(15, kUid, 495);
    EXPECT_EQ(index.ApplySetSize(), 0u);
    EXPECT_EQ(index.TouchSetSize(), 1u);
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    host.now += 399; // 1 ms before the expiry
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    host.now += 1; // expiry equal to the clock is due
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"font 495"}));
    EXPECT_EQ(index.Size(), 0u);
}

TEST_F(ComponentIndexTest, TouchWithoutServerValueIsRemovedWithoutEffect)
{
    index.Touch(index.FindById(6, kUid));
    host.now += 500;
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    EXPECT_EQ(index.Size(), 0u);
}

TEST_F(ComponentIndexTest, LaterServerValueReplacesEarlierAndKeepsCreationOrder)
{
    StandInComponent other(4);
    host.components[kUid + 1] = &other;
    ComponentChange& first = index.FindById(6, kUid);     // made first
    ComponentChange& second = index.FindById(6, kUid + 1); // made second
    ComponentChange& third = index.FindById(15, kUid);     // made third
    index.Unschedule(third);
    index.Unschedule(first);
    third.value1 = MakeIntValue(9);
    first.value1 = MakeIntValue(1);
    ServerSets(6, kUid, 2); // same (kind, id): replaces the values, keeps its place
    ASSERT_EQ(index.ApplyOrder(), (std::vector<const ComponentChange*> {&first, &third}));
    EXPECT_FALSE(second.inApplySet);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"colour 2", "font 9"}));
    EXPECT_TRUE(other.log.empty());
    // The untouched, unmarked change stays until something marks or touches it.
    EXPECT_EQ(index.Size(), 1u);
}

TEST_F(ComponentIndexTest, TouchMovesAMarkedChangeIntoTheTouchSet)
{
    ServerSets(13, kUid, 77);
    ComponentChange& change = index.FindById(13, kUid);
    index.Touch(change);
    EXPECT_FALSE(change.inApplySet);
    EXPECT_TRUE(change.inTouchSet);
    EXPECT_TRUE(change.hasServerValue);
    EXPECT_EQ(change.expiry, host.now + 500);
}

TEST_F(ComponentIndexTest, VariableChangeWaitsForItsDefinition)
{
    host.definitionsLoaded = false;
    ServerSets(2, 4000, 12);
    index.ApplyDue();
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 1u);
    EXPECT_TRUE(host.notified.empty());
    host.definitionsLoaded = true;
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 0u);
    VarRef variable;
    ASSERT_TRUE(host.FindVariable(4000, variable));
    EXPECT_EQ(IntOf(host.vars.GetValue(variable)), 12);
    EXPECT_EQ(host.notified, (std::vector<std::pair<int32_t, int32_t>> {{1, 4000}}));
}

TEST_F(ComponentIndexTest, VarBitsReplaceOnlyAFittingValue)
{
    VarRef base;
    ASSERT_TRUE(host.FindVariable(50, base));
    host.vars.SetValue(base, MakeIntValue(0b110001));
    VarBitRef bits {base, 2, 3};
    struct Case {
        int32_t value;
        int32_t expected;
    };
    const Case cases[] = {{2, 0b111001}, {4, 0b111001}, {-1, 0b111001}, {0, 0b110001}, {3, 0b111101}};
    for (const Case& c : cases) {
        index.SetVarBits(bits, c.value);
        const ComponentChange* change = index.Find(1, 50);
        ASSERT_NE(change, nullptr);
        EXPECT_TRUE(change->inApplySet) << c.value;
        EXPECT_EQ(IntOf(change->value1), c.expected) << c.value;
    }
}

TEST_F(ComponentIndexTest, ComponentKindsActOnTheirTypesOnly)
{
    struct Case {
        uint8_t type;
        int32_t kind;
        int32_t v1, v2, v3;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {5, 3, 0, 0, 0, {}}, // text on a graphic: no effect
        {4, 13, 8, 0, 0, {}},
        {5, 13, 8, 0, 0, {"graphic 8"}},
        {0, 12, 500, 0, 0, {"scroll 200"}}, // beyond the range: the end
        {0, 12, -5, 0, 0, {"scroll 0"}},
        {0, 12, 50, 0, 0, {}}, // already there
        {6, 17, 16, 1, 2, {}}, // slot 16 changes nothing
        {6, 17, 15, 1, 2, {"slot 15 1 2"}},
        {6, 5, 5, 0, 0, {}}, // same animation
        {6, 5, 9, 0, 0, {"animation 9"}},
        {6, 8, 1, 2, 100, {"view 1 2 50"}}, // scale x 32 / width 64
        {4, 8, 1, 2, 100, {}},
        {6, 10, 1, 2, 3, {"offsets 1 2 3"}},
        {12, 7, 1, 0, 0, {"child 1"}},
        {10, 9, 4, 5, 0, {"first 4", "second 5"}},
        {13, 21, 1, 0, 0, {"second flag 1"}},
        {13, 20, 0, 0, 0, {"graphic flag 0"}},
        {10, 19, 1, 0, 0, {"text flag 1"}},
        {3, 6, 1, 0, 0, {}}, // a type the queue does not know
        {6, 18, 1, 2, 3, {"triple 1 2 3"}},
    };
    for (const Case& c : cases) {
        StandInComponent component(c.type);
        host.components[kUid] = &component;
        ComponentChange& change = index.FindById(c.kind, kUid, c.kind == 17 ? c.v1 : 0);
        index.Unschedule(change);
        change.value1 = MakeIntValue(c.v1);
        change.value2 = MakeIntValue(c.v2);
        change.value3 = MakeIntValue(c.v3);
        index.ApplyDue();
        EXPECT_EQ(component.log, c.log) << "kind " << c.kind << " type " << int(c.type);
        EXPECT_EQ(index.Size(), 0u);
    }
}

TEST_F(ComponentIndexTest, ModelChangeReleasesOncePerChangedValueAndPositionNotifiesOnChange)
{
    StandInComponent model(6);
    host.components[kUid] = &model;
    index.SetModel(kUid, 1, 8, 4); // id 7 -> 8 and third 0 -> 4 change; type 1 stays
    index.ApplyDue();
    EXPECT_EQ(model.releases, 2);
    EXPECT_EQ(model.model.id, 8);
    EXPECT_EQ(model.model.third, 4);
    EXPECT_EQ(model.log, (std::vector<std::string> {"clear model"}));

    text.placement = {10, 20, 0, 0, 10, 20};
    host.components[kUid] = &text;
    ComponentChange& same = index.FindById(11, kUid);
    index.Unschedule(same);
    same.value1 = MakeIntValue(10);
    same.value2 = MakeIntValue(20);
    index.ApplyDue();
    EXPECT_TRUE(text.log.empty());
    ComponentChange& moved = index.FindById(11, kUid);
    index.Unschedule(moved);
    moved.value1 = MakeIntValue(11);
    moved.value2 = MakeIntValue(20);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"changed"}));
    EXPECT_EQ(text.placement.currentX, 11);
}

TEST_F(ComponentIndexTest, MissingComponentDropsTheChange)
{
    ServerSets(15, kUid + 5, 3);
    index.ApplyDue();
    EXPECT_EQ(index.Size(), 0u);
}

TEST_F(ComponentIndexTest, SlotsOfOneComponentStayApart)
{
    StandInComponent model(6);
    host.components[kUid] = &model;
    for (int32_t slot : {1, 2}) {
        ComponentChange& change = index.FindById(17, kUid, slot);
        index.Unschedule(change);
        change.value1 = MakeIntValue(slot);
        change.value2 = MakeIntValue(10 * slot);
        change.value3 = MakeIntValue(20 * slot);
    }
    index.ApplyDue();
    EXPECT_EQ(model.log, (std::vector<std::string> {"slot 1 10 20", "slot 2 20 40"}));
}

TEST_F(ComponentIndexTest, KeyedStringAndMarker)
{
    index.SetKeyedString(true, kUid, String("hello"));
    index.SetMarker(true, 512, 1024, 7, 1, 3, 4, 2);
    index.ApplyDue();
    EXPECT_EQ(text.log, (std::vector<std::string> {"text hello"}));
    ASSERT_EQ(host.worldTargets.size(), 1u);
    EXPECT_EQ(host.worldTargets[0], (std::vector<float> {512.0f, float((1ull << 32) | 7), 3.0f}));
    index.SetKeyedString(false, kUid, String("ignored"));
    EXPECT_TRUE(index.Find(3, kUid)->inTouchSet);
    EXPECT_FALSE(index.Find(3, kUid)->hasServerValue);
}

TEST_F(ComponentIndexTest, ModeChangesResetEverythingExceptTheConnectionLostDetour)
{
    ServerSets(6, kUid, 1);
    index.NoteInterfaceMessage();
    index.NoteInterfaceMessage();
    index.OnAppModeChange(30, 35);
    index.OnAppModeChange(35, 36);
    EXPECT_EQ(index.Counter(), 2u);
    EXPECT_EQ(index.Size(), 1u);
    index.OnAppModeChange(36, 30);
    EXPECT_EQ(index.Counter(), 0u);
    EXPECT_FALSE(index.CounterChanged());
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.ApplySetSize(), 0u);
}

TEST_F(ComponentIndexTest, AcknowledgementCarriesTheRunningCountAtTheStandInServer)
{
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    // Without a connection the acknowledgement waits and the count keeps growing.
    index.NoteInterfaceMessage();
    index.ApplyDue();
    EXPECT_TRUE(index.CounterChanged());
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    host.connection = server.Manager().Game();
    index.NoteInterfaceMessage();
    index.NoteInterfaceMessage();
    index.ApplyDue();
    EXPECT_FALSE(index.CounterChanged());
    index.ApplyDue(); // nothing new: nothing sent
    index.NoteInterfaceMessage();
    index.ApplyDue();
    ASSERT_TRUE(server.AwaitRecorded(82, 2));
    EXPECT_EQ(server.Recorded(82), (std::vector<kiln_test::RecordedMessage> {{82, "00000003"}, {82, "00000004"}}));
}

} // namespace
} // namespace hvn
