// The interface messages played from the encoders of tools/server_messages.py over an interface
// manager with built interfaces: sub-interfaces and their targets, component properties through
// the component index's sync, server values and overrides, and the server's script runs.

#include "InterfaceFixture.h"

#include "net/GameStandIn.h" // tests/net

#include "core/AnyValue.h"
#include "ui/BasicComponents.h"
#include "vars/VarValue.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::InterfaceFixture;
using kiln_test::StandInComponent;

namespace {

// Opcode and body are kept apart because Send takes them so: the opcode picks the handler, and the
// body holds just the bytes that handler reads.
struct InterfaceMessage {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// Gives back what the command wrote to its standard output, or an empty string if it could not be
// started. The exit status is not looked at: a script that fails shows up as missing cases, which
// Play reports by name.
std::string RunInterfaceCasesCommand(const std::string& command)
{
    std::string text;
    // pclose as the deleter closes the pipe on both ways out. unique_ptr does not call its deleter
    // on null, so a failed popen is not passed to pclose.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    char chunk[4096];
    // A short read is normal for a pipe, so the loop goes on until fread gives 0, and appends by
    // count rather than up to a terminator.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    return text;
}

// The named cases of tools/server_messages.py interface-cases.
const std::map<std::string, InterfaceMessage>& InterfaceCases()
{
    // A function-local static, so the script runs once per process, at the first use, and the
    // tests share the resulting map.
    static const std::map<std::string, InterfaceMessage> cases = [] {
        std::map<std::string, InterfaceMessage> out;
        std::istringstream lines(
            RunInterfaceCasesCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py interface-cases"));
        std::string name, hex;
        InterfaceMessage m;
        // A line is three fields parted by white space: name, opcode, hex body. Reading stops at
        // the end or at the first line that does not fit, and a repeated name replaces the earlier
        // case.
        while (lines >> name >> m.opcode >> hex) {
            m.body.clear();
            // An empty body is written "-", since >> cannot read an empty field. Otherwise two
            // digits make a byte, so "01ff" gives 0x01 and 0xff.
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out[name] = m;
        }
        return out;
    }();
    return cases;
}

// A component uid has the interface in the upper 16 bits and the component index in the lower: 7 *
// 65536 + 4 = 458756. In the built interface 7, component 4 is the model.
constexpr int32_t kUid = 7 << 16 | 4;

// googletest builds a new object for each test, so each starts with interfaces 3, 7 and 8 built,
// no root set and the index counter at 0. The exact counter values below rely on that.
class InterfaceMessagesTest : public ::testing::Test {
protected:
    HandlerStatus Play(const std::string& name)
    {
        auto found = InterfaceCases().find(name);
        // An EXPECT followed by a return, because the ASSERT macros return void and cannot be used
        // in a function with a result. Unused is a status no test here expects, so the caller's
        // own check fails too.
        EXPECT_NE(found, InterfaceCases().end()) << name;
        if (found == InterfaceCases().end())
            return HandlerStatus::Unused;
        return f.Send(found->second.opcode, found->second.body);
    }

    // The link open at the sub-interface parent, as the targeted kind.
    TargetedInterfaceLink* OpenTargeted(uint32_t parent = InterfaceFixture::kParent)
    {
        // The link is kept in the member so the raw pointer returned stays valid until the next
        // call. Null means either that nothing is open at the parent or that the link there is not
        // a targeted one.
        link = f.ui.manager.FindLink(parent);
        return link ? dynamic_cast<TargetedInterfaceLink*>(link.Get()) : nullptr;
    }

    InterfaceFixture f;
    InterfaceManager::LinkPtr link;
};

TEST_F(InterfaceMessagesTest, OpensWaitForTheRootInterfaceThatMessage87Sets)
{
    // With no root set the open must answer NotReady, which is kept apart from Error: the message
    // is sound but comes too early.
    const std::string untouched = f.InterfaceSnapshot();
    EXPECT_EQ(Play("character"), HandlerStatus::NotReady);
    EXPECT_EQ(f.InterfaceSnapshot(), untouched);

    EXPECT_EQ(Play("root"), HandlerStatus::Handled);
    EXPECT_EQ(f.ui.manager.RootInterfaceId(), InterfaceFixture::kRoot);
    EXPECT_EQ(f.index.Counter(), 1u);
    // Set, but not loaded before the interface tick.
    EXPECT_EQ(Play("character"), HandlerStatus::NotReady);
    // A NotReady answer is not counted, so playing the same message again after the tick brings
    // the counter to 2, not 3.
    EXPECT_EQ(f.index.Counter(), 1u);

    // The tick is what loads the root; setting its id alone is not enough for an open to find the
    // parent component.
    f.ui.manager.Tick(0);
    ASSERT_TRUE(f.ui.manager.RootInterface());
    EXPECT_EQ(Play("character"), HandlerStatus::Handled);
    EXPECT_EQ(f.index.Counter(), 2u);
    ASSERT_NE(OpenTargeted(), nullptr);
    EXPECT_EQ(link->state, InterfaceLink::Open);
    EXPECT_EQ(f.ui.runner.loadHooks.back(), InterfaceFixture::kTargets);
}

TEST_F(InterfaceMessagesTest, OpeningMessagesAttachTheirTargets)
{
    using Kind = WorldTargetQuery::Kind;
    struct Case {
        const char* name;
        Kind kind;
        int32_t id;
        int32_t level;
        int32_t x;
        int32_t z;
        int32_t type;
        float worldX;
        float worldZ;
        int32_t shape;
        int32_t rotation;
    };
    // Level -1 with tiles 0, 0 is how a target without a place reads. Of these cases just the
    // placed tile stack gets a world position, tile times 512: 3200 * 512 = 1638400 and 3201 * 512
    // = 1638912. A float holds both exactly, so comparing with EXPECT_EQ is sound.
    const Case cases[] = {
        {"tile-stack",            Kind::TileStack,    995,        1,  3200, 3201,  2,    3200 * 512.0f, 3201 * 512.0f, 0,  0},
        {"tile-stack-nowhere",    Kind::TileStack,    995,        -1, 0,    0,     2,    0.0f,          0.0f,          0,  0},
        {"character",             Kind::Character,    513,        -1, 0,    0,     0xff, 0.0f,          0.0f,          0,  0},
        {"player",                Kind::Player,       2047,       -1, 0,    0,     1,    0.0f,          0.0f,          0,  0},
        {"placed-object",         Kind::PlacedObject, 0x12345678, 2,  100,  16383, 0,    0.0f,          0.0f,          0,  0},
        {"placed-object-rotated", Kind::PlacedObject, 42,         0,  101,  202,   0,    0.0f,          0.0f,          10, 3},
    };
    f.LoadRoot();
    // The cases share one fixture and one parent, so each open after the first meets the link of
    // the case before it. That is what the link count after the loop checks.
    for (const Case& c : cases) {
        ASSERT_EQ(Play(c.name), HandlerStatus::Handled) << c.name;
        TargetedInterfaceLink* targeted = OpenTargeted();
        ASSERT_NE(targeted, nullptr) << c.name;
        EXPECT_EQ(targeted->interfaceId, InterfaceFixture::kTargets) << c.name;
        EXPECT_EQ(targeted->parentUid, InterfaceFixture::kParent) << c.name;
        EXPECT_EQ(targeted->type, c.type) << c.name;
        EXPECT_EQ(targeted->target.kind, c.kind) << c.name;
        EXPECT_EQ(targeted->target.id, c.id) << c.name;
        EXPECT_EQ(targeted->target.level, c.level) << c.name;
        EXPECT_EQ(targeted->target.tileX, c.x) << c.name;
        EXPECT_EQ(targeted->target.tileZ, c.z) << c.name;
        EXPECT_EQ(targeted->worldX, c.worldX) << c.name;
        EXPECT_EQ(targeted->worldZ, c.worldZ) << c.name;
        EXPECT_EQ(targeted->target.shape, c.shape) << c.name;
        EXPECT_EQ(targeted->target.rotation, c.rotation) << c.name;
    }
    // Reopening the same interface replaced the link each time without unloading it.
    EXPECT_EQ(f.ui.manager.OpenLinkCount(), 1u);
    EXPECT_TRUE(f.ui.store.LoadedInterface(InterfaceFixture::kTargets));
}

TEST_F(InterfaceMessagesTest, CheckTargetRunsTheKindsTriggerOnlyWhileTheTargetIsThere)
{
    using Kind = WorldTargetQuery::Kind;
    struct Case {
        const char* name;
        Kind kind;
        int32_t id;
        int32_t trigger;
    };
    // The last column is the trigger expected for the kind. The ids are those the same messages
    // give in the test above.
    const Case cases[] = {
        {"tile-stack",    Kind::TileStack,    995,        27},
        {"character",     Kind::Character,    513,        24},
        {"player",        Kind::Player,       2047,       25},
        {"placed-object", Kind::PlacedObject, 0x12345678, 26},
    };
    f.LoadRoot();
    for (const Case& c : cases) {
        ASSERT_EQ(Play(c.name), HandlerStatus::Handled) << c.name;
        ASSERT_NE(OpenTargeted(), nullptr) << c.name;
        // Both are emptied so the first CheckTarget finds no target and the second sees exactly
        // one run.
        f.world.runs.clear();
        f.world.present.clear();
        EXPECT_FALSE(link->CheckTarget()) << c.name;
        EXPECT_TRUE(f.world.runs.empty()) << c.name;
        // FakeWorld is keyed by kind and id together, so a link asking with the wrong kind finds
        // nothing. The argument differs for each kind: a tile stack has trigger 27 and argument
        // 4027, and its run must read {27, 7, 4027}, with the interface in the middle.
        f.world.present[{int(c.kind), c.id}] = 4000 + c.trigger;
        EXPECT_TRUE(link->CheckTarget()) << c.name;
        EXPECT_EQ(f.world.runs, (std::vector<std::vector<int32_t>> {{c.trigger, InterfaceFixture::kTargets,
                                                                     4000 + c.trigger}}))
            << c.name;
    }
}

TEST_F(InterfaceMessagesTest, RefusedOpensChangeNothing)
{
    // The root has to be loaded first, or the opens could be answered NotReady before the fault in
    // each message is met.
    f.LoadRoot();
    // A transform block the fixed body cannot hold, an interface the archive does not have, a
    // parent component that does not exist.
    for (const char* name : {"placed-object-transform", "unknown-interface", "missing-parent"}) {
        // Taken anew for each name. It includes the index counter, so a refused message must not
        // be counted either.
        const std::string before = f.InterfaceSnapshot();
        EXPECT_EQ(Play(name), HandlerStatus::Error) << name;
        EXPECT_EQ(f.InterfaceSnapshot(), before) << name;
    }
}

TEST_F(InterfaceMessagesTest, MoveClosesTheDestinationFirstAndNeedsAnOpenSource)
{
    f.LoadRoot();
    // Nothing open: the message only counts.
    EXPECT_EQ(Play("move"), HandlerStatus::Handled);
    // One, because LoadRoot talks to the manager directly and sends no message.
    EXPECT_EQ(f.index.Counter(), 1u);
    EXPECT_EQ(f.ui.manager.OpenLinkCount(), 0u);

    // Only the destination open: it stays.
    ASSERT_TRUE(f.ui.manager.OpenSubInterface(f.ui.Link(InterfaceFixture::kOther, InterfaceFixture::kRoot, 3, 0), false));
    // Held through both later moves: the first must leave this very link in place, and after the
    // second its state can still be read although the manager has let go of it.
    const auto other = f.ui.manager.FindLink(InterfaceFixture::kSecondParent);
    EXPECT_EQ(Play("move"), HandlerStatus::Handled);
    EXPECT_EQ(f.ui.manager.FindLink(InterfaceFixture::kSecondParent), other);

    // Both open: the destination's interface closes, the source moves over.
    ASSERT_EQ(Play("character"), HandlerStatus::Handled);
    const auto moved = f.ui.manager.FindLink(InterfaceFixture::kParent);
    EXPECT_EQ(Play("move"), HandlerStatus::Handled);
    EXPECT_EQ(other->state, InterfaceLink::Closed);
    EXPECT_FALSE(f.ui.store.LoadedInterface(InterfaceFixture::kOther));
    EXPECT_FALSE(f.ui.manager.FindLink(InterfaceFixture::kParent));
    // The same link object is now found under the other parent, with parentUid rewritten, rather
    // than a new link made in its place. Its interface therefore stays open throughout.
    EXPECT_EQ(f.ui.manager.FindLink(InterfaceFixture::kSecondParent), moved);
    EXPECT_EQ(moved->parentUid, InterfaceFixture::kSecondParent);
    EXPECT_EQ(moved->state, InterfaceLink::Open);
}

TEST_F(InterfaceMessagesTest, CloseDropsTheLinkAndTheHeldComponent)
{
    f.LoadRoot();
    ASSERT_EQ(Play("character"), HandlerStatus::Handled);
    // The marker sits on a component of interface 7, the one about to close, so the close has to
    // drop it along with the link.
    f.ui.manager.SetContinueMarker(f.Target(1));
    ASSERT_TRUE(f.ui.manager.HasContinueMarker());
    const auto open = f.ui.manager.FindLink(InterfaceFixture::kParent);
    EXPECT_EQ(Play("close"), HandlerStatus::Handled);
    EXPECT_EQ(open->state, InterfaceLink::Closed);
    EXPECT_EQ(f.ui.manager.OpenLinkCount(), 0u);
    EXPECT_FALSE(f.ui.manager.HasContinueMarker());
    // Nothing open at the parent: still counted.
    const uint32_t counted = f.index.Counter();
    EXPECT_EQ(Play("close"), HandlerStatus::Handled);
    EXPECT_EQ(f.index.Counter(), counted + 1);
}

// Each property message, after the sync, shows in a component of the type it acts on.
TEST_F(InterfaceMessagesTest, PropertyMessagesReachTheComponentAtTheSync)
{
    struct Case {
        std::vector<const char*> names;
        uint8_t type;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {{"colour-white"},                 4, {"colour 16316664"}},
        {{"colour-blue"},                  4, {"colour 248"}},
        {{"font"},                         4, {"font 495"}},
        {{"view"},                         6, {"view 512 1024 350"}},
        {{"position"},                     4, {"changed"}},
        {{"text-flag-on"},                 4, {"second flag 1"}},
        {{"text-flag-off"},                4, {"second flag 0"}},
        {{"graphic"},                      5, {"graphic 1234567"}},
        {{"item-none"},                    6, {"first -1", "second 0", "view 0 0 1000", "offsets 0 0 0"}},
        {{"item"},                         6, {"first 4151", "second 70000", "view 100 200 300", "offsets 4 5 6"}},
        {{"scroll"},                       0, {"scroll 200"}},
        {{"hide"},                         4, {"child 1"}},
        {{"show"},                         4, {"child 0"}},
        {{"animation-1", "animation-2"},   6, {"animation 809"}},
        {{"recolour"},                     6, {"slot 3 4660 17185"}},
        {{"retexture"},                    6, {"triple 2 40 41"}},
        {{"graphic-flag-on"},              5, {"graphic flag 1"}},
        {{"graphic-flag-off"},             5, {"graphic flag 0"}},
    };
    // The item case needs this entry in place. Its expected log has the first two numbers and the
    // three offsets as given here, while the 600 arrives as 300.
    f.definitions.items[4151] = {100, 200, 600, 4, 5, 6};
    for (const Case& c : cases) {
        StandInComponent component {c.type};
        f.recordingHost.components[kUid] = &component;
        const uint32_t counted = f.index.Counter();
        for (const char* name : c.names)
            ASSERT_EQ(Play(name), HandlerStatus::Handled) << name;
        // Messages are counted, not pending changes: the animation pair adds 2 though it leaves a
        // single change to apply.
        EXPECT_EQ(f.index.Counter(), counted + c.names.size()) << c.names[0];
        f.index.ApplyDue();
        EXPECT_EQ(component.log, c.log) << c.names[0];
        // Applied changes leave the index, so the next case starts with none waiting.
        EXPECT_EQ(f.index.Size(), 0u) << c.names[0];
        // The host holds a plain pointer to a component that ends with this pass of the loop, so
        // it must be dropped here.
        f.recordingHost.components.clear();
    }
}

TEST_F(InterfaceMessagesTest, ModelMessagesStoreKindCodeValueAndParameter)
{
    // The two local-player cases expect this index as their value, so it must be set before they
    // are played.
    f.players.player->playerIndex = 42;
    struct Case {
        const char* name;
        int32_t value;
        int32_t code;
        int32_t parameter;
    };
    const Case cases[] = {
        {"model",              65000,      1, -1},
        {"model-by-id",        77,         2, -1},
        {"player-model",       12,         3, -7},
        {"local-player-model", 42,         3, 0},
        {"local-player-head",  42,         5, 0},
        {"player-head",        40,         5, 9},
        {"preview-head-first", -2,         5, 0},
        {"preview-head-last",  -257,       5, 0},
        {"packed-model",       0x00012345, 7, 6},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Play(c.name), HandlerStatus::Handled) << c.name;
        // There is no sync in this test, so the change is still waiting and can be read directly.
        // The cases all land on the same entry, kind 4 of kUid, and each must overwrite all three
        // values of the one before.
        const ComponentChange* change = f.index.Find(4, kUid);
        ASSERT_NE(change, nullptr) << c.name;
        EXPECT_EQ(IntOf(change->value1), c.value) << c.name;
        EXPECT_EQ(IntOf(change->value2), c.code) << c.name;
        EXPECT_EQ(IntOf(change->value3), c.parameter) << c.name;
    }
}

TEST_F(InterfaceMessagesTest, MarkerPlacesOffsetsFromTheSceneBase)
{
    f.context.world.sceneBaseX = 100;
    f.context.world.sceneBaseZ = 200;
    ASSERT_EQ(Play("marker"), HandlerStatus::Handled);
    // The marker is filed under uid 0, as it belongs to no component.
    const ComponentChange* change = f.index.Find(14, 0);
    ASSERT_NE(change, nullptr);
    // Scene base plus offset, then 512 to a tile: (100 + 3) * 512 = 52736 and (200 + 4) * 512 =
    // 104448.
    EXPECT_EQ(change->value1.value.AsCoord().x, 103 * 512.0f);
    EXPECT_EQ(change->value1.value.AsCoord().z, 204 * 512.0f);
    // Two 32-bit numbers packed into one long: 0x01020304 in the upper half and 2 in the lower.
    EXPECT_EQ(LongOf(change->value2), int64_t(0x0102030400000002));
    EXPECT_EQ(change->value3.value.AsCoord().x, 105 * 512.0f);
    EXPECT_EQ(change->value3.value.AsCoord().z, 206 * 512.0f);
    EXPECT_EQ(change->value3.value.AsCoord().level, 1);

    // No source, and target mode -1 keeps the target as offsets.
    ASSERT_EQ(Play("marker-no-source"), HandlerStatus::Handled);
    // change still points at the same entry, which the second message has updated in place. The -1
    // that stands for no source is stored as it is, with neither scene base nor scaling applied.
    EXPECT_EQ(change->value1.value.AsCoord().x, -1.0f);
    EXPECT_EQ(change->value1.value.AsCoord().z, -1.0f);
    // The lower half is the target mode -1 as 0xFFFFFFFF. It must not spread its sign into the
    // upper half, which stays 9.
    EXPECT_EQ(LongOf(change->value2), int64_t(0x00000009FFFFFFFF));
    EXPECT_EQ(change->value3.value.AsCoord().x, 5.0f);
    EXPECT_EQ(change->value3.value.AsCoord().z, 6.0f);
}

TEST_F(InterfaceMessagesTest, ScriptChangeHoldsTheServerValueBack)
{
    StandInComponent model {6};
    f.recordingHost.components[kUid] = &model;
    // Touch marks the entry as changed by a script at the host's current time, and the server's
    // value for the same entry then has to wait.
    f.index.Touch(f.index.FindById(5, kUid));
    ASSERT_EQ(Play("animation-1"), HandlerStatus::Handled);
    f.index.ApplyDue();
    EXPECT_TRUE(model.log.empty());
    // Exactly the hold time later the value must go through, which shows it was kept waiting and
    // not thrown away.
    f.recordingHost.now += ComponentIndex::kHoldMilliseconds;
    f.index.ApplyDue();
    EXPECT_EQ(model.log, std::vector<std::string>({"animation 808"}));
}

TEST_F(InterfaceMessagesTest, ServerValuesGoToTheInterfacesComponentsOnly)
{
    const std::string before = f.InterfaceSnapshot();
    // A message without any values is still handled and counted, and so is the one for an unknown
    // interface; neither is an Error.
    EXPECT_EQ(Play("values-empty"), HandlerStatus::Handled);
    EXPECT_EQ(f.index.Counter(), 1u);
    EXPECT_EQ(Play("values-unknown"), HandlerStatus::Handled);
    EXPECT_EQ(Play("values"), HandlerStatus::Handled);
    EXPECT_EQ(Play("values-past-count"), HandlerStatus::Handled);
    EXPECT_EQ(f.index.Counter(), 4u);
    // Position in the list is the component index within interface 7, read after all four
    // messages. The past-count message must leave these seven values as listed.
    const std::vector<int32_t> expected = {0, 0, 0, 0x010203, 0xffffff, 5, 1};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(f.Target(int(i))->valueZ, expected[i]) << i;
    EXPECT_NE(f.InterfaceSnapshot(), before);
}

TEST_F(InterfaceMessagesTest, WebImageIdOnlyForAGraphic)
{
    EXPECT_EQ(Play("web-image"), HandlerStatus::Handled);
    EXPECT_EQ(Play("web-image-not-graphic"), HandlerStatus::Handled);
    // Component 5 was built with type 5, the graphic, which is what makes the static_cast valid.
    // The second message is handled and counted but must not replace the 321.
    EXPECT_EQ(static_cast<GraphicComponent&>(*f.Target(5)).webImageId, 321);
    EXPECT_EQ(f.index.Counter(), 2u);
}

TEST_F(InterfaceMessagesTest, OverrideRangesKeepTheOtherField)
{
    const ComponentPtr component = f.Target(4);
    // These are the component's own values, which an override for child -1 starts from. That is
    // why its pairs below keep 33 when a message sets just the settings.
    component->settings = 0x9;
    component->targetParameter = 33;
    auto pair = [&](int32_t child) {
        // Filled with 0xdead so that a lookup claiming success without writing the pair would show
        // as 57005 instead of passing by chance.
        SettingsPair p {0xdead, 0xdead};
        if (!f.ui.manager.FindSettingsOverride(kUid, child, p))
            return std::string("none");
        return std::to_string(p.settings) + "," + std::to_string(p.targetParameter);
    };
    struct Step {
        const char* name;
        std::vector<std::string> pairs; // children -1, 0, 1, 2, 3
    };
    // Each row is the state after that step and all before it. A child with no earlier override
    // starts from settings 0 and target parameter -1: hence "1110,-1" when just settings arrive
    // and "0,12" when just a target does. Setting 77 on children 0 and 1 keeps their 1110. The
    // reversed and open-end ranges leave the pairs as they were.
    const Step steps[] = {
        {"override-self",              {"291,33",  "none",    "none",    "none",    "none"}},
        {"override-self-and-children", {"1110,33", "1110,-1", "1110,-1", "1110,-1", "none"}},
        {"override-reversed",          {"1110,33", "1110,-1", "1110,-1", "1110,-1", "none"}},
        {"override-children",          {"1110,33", "1110,77", "1110,77", "1110,-1", "none"}},
        {"override-open-end",          {"1110,33", "1110,77", "1110,77", "1110,-1", "none"}},
        {"override-one-child",         {"1110,33", "1110,77", "1110,77", "1110,-1", "0,12"}},
    };
    uint32_t counted = f.index.Counter();
    for (const Step& s : steps) {
        ASSERT_EQ(Play(s.name), HandlerStatus::Handled) << s.name;
        // Steps that alter no pair are counted like the others.
        EXPECT_EQ(f.index.Counter(), ++counted) << s.name;
        for (int32_t child = -1; child < 4; ++child)
            EXPECT_EQ(pair(child), s.pairs[size_t(child + 1)]) << s.name << " child " << child;
    }
    // An empty override {0, -1} counts as none: the component's own flags stand in.
    f.ui.manager.StoreSettingsOverride(kUid, -1, SettingsPair {0, -1});
    ASSERT_EQ(Play("override-target-self"), HandlerStatus::Handled);
    // The message sets just the target parameter, 55. The settings come from the component, 0x9,
    // and not from the stored 0, which would have given "0,55".
    EXPECT_EQ(pair(-1), "9,55");
}

TEST_F(InterfaceMessagesTest, RootEventRunsHook40OnlyWithARoot)
{
    kiln_test::GiveHook(f.ui.At(InterfaceFixture::kRoot, 1), 40);
    EXPECT_EQ(Play("root-event"), HandlerStatus::Handled);
    // A hook may have run already or still be waiting in the main list, so the two are added up
    // and the test does not depend on which.
    EXPECT_EQ(f.ui.runner.runs.size() + f.ui.manager.MainList().Size(), 0u);
    f.LoadRoot();
    // Taken after the load, so whatever loading the root itself sets off is left out of the
    // comparison.
    const size_t before = f.ui.runner.runs.size() + f.ui.manager.MainList().Size();
    EXPECT_EQ(Play("root-event"), HandlerStatus::Handled);
    EXPECT_EQ(f.ui.runner.runs.size() + f.ui.manager.MainList().Size(), before + 1);
    // Not counted.
    EXPECT_EQ(f.index.Counter(), 0u);
}

TEST_F(InterfaceMessagesTest, RunScriptReadsValuesLastArgumentFirst)
{
    std::vector<HookRequest> requests;
    // Each request is copied as it arrives, so the checks below can compare the three runs after
    // the handlers have returned.
    f.ui.runner.onRun = [&](const HookRequest& r) { requests.push_back(r); };
    ASSERT_EQ(Play("run-si"), HandlerStatus::Handled);
    ASSERT_EQ(Play("run-high"), HandlerStatus::Handled);
    ASSERT_EQ(Play("run-empty"), HandlerStatus::Handled);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(f.ui.runner.limits, std::vector<uint32_t>(3, 500000u));
    EXPECT_EQ(f.index.Counter(), 3u);

    const HookRequest& si = requests[0];
    EXPECT_EQ(si.scriptId, 71);
    ASSERT_EQ(si.arguments.Size(), 2u);
    ASSERT_EQ(si.arguments[0].TypeId(), AnyValue::TypeIdString());
    // The string arrives as UTF-8: the accented letter takes two bytes, 0xc3 0xa9.
    EXPECT_STREQ(si.arguments[0].AsString().CStr(), "h\xc3\xa9");
    ASSERT_EQ(si.arguments[1].TypeId(), AnyValue::TypeIdU32());
    // Integer arguments are held unsigned, so -3 is stored as 0xFFFFFFFD and cast back here. It
    // sits second although the body gives the last argument first: the reading order does not
    // change the argument order.
    EXPECT_EQ(int32_t(si.arguments[1].AsU32()), -3);

    // A signature byte above 0x7f is two UTF-8 bytes: two int arguments.
    const HookRequest& high = requests[1];
    EXPECT_EQ(high.scriptId, 72);
    ASSERT_EQ(high.arguments.Size(), 2u);
    EXPECT_EQ(high.arguments[0].AsU32(), 1u);
    EXPECT_EQ(high.arguments[1].AsU32(), 2u);

    EXPECT_EQ(requests[2].scriptId, 70);
    EXPECT_EQ(requests[2].arguments.Size(), 0u);
    // Serials one apart.
    EXPECT_EQ(high.eventKey, si.eventKey + 1);
    EXPECT_EQ(requests[2].eventKey, si.eventKey + 2);

    // The sync tells the server how many interface messages it has processed.
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    // The connection is handed over just before the sync, so the one report sent covers the three
    // scripts played earlier.
    f.recordingHost.connection = server.Manager().Game();
    f.index.ApplyDue();
    ASSERT_TRUE(server.AwaitRecorded(82, 1));
    // The counter travels as four bytes, highest first: 3 messages read 00000003.
    EXPECT_EQ(server.Recorded(82), (std::vector<kiln_test::RecordedMessage> {{82, "00000003"}}));
}

// Every interface message cut short at every length is refused and changes nothing: no run, no
// link, no value, no count.
TEST_F(InterfaceMessagesTest, BodiesCutAtEveryLengthChangeNothing)
{
    f.LoadRoot();
    // With a link open, the close and move messages have something they could wrongly change.
    ASSERT_EQ(Play("character"), HandlerStatus::Handled);
    for (const auto& [name, message] : InterfaceCases()) {
        // Stops short of the full length, so a 3-byte body is sent at 0, 1 and 2 bytes. A message
        // with an empty body has no shorter form and is skipped.
        for (size_t length = 0; length < message.body.size(); ++length) {
            const std::string before = f.InterfaceSnapshot();
            // A vector of its own with exactly the cut length, so the missing bytes do not sit
            // right behind the end where a read too far would find them.
            const std::vector<uint8_t> cut(message.body.begin(), message.body.begin() + ptrdiff_t(length));
            EXPECT_EQ(f.Send(message.opcode, cut), HandlerStatus::Error) << name << " cut to " << length;
            EXPECT_EQ(f.InterfaceSnapshot(), before) << name << " cut to " << length;
        }
    }
}

} // namespace

namespace {

// The encoders write exactly the body size the message table gives each fixed-size message.
TEST_F(InterfaceMessagesTest, EncodedBodiesHaveTheTablesSizes)
{
    for (const auto& [name, message] : InterfaceCases()) {
        const int kind = f.table.Find(message.opcode)->sizeKind;
        // A size kind of 0 or more is the exact body length in bytes. Negative kinds give no fixed
        // length to compare with and are passed over.
        if (kind >= 0) {
            EXPECT_EQ(message.body.size(), size_t(kind)) << name;
        }
    }
}

} // namespace
