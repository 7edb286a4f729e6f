/*
 * Runs short scripts against a model and a graphic component and checks the fields, change records
 * and errors they leave behind. ModelOpsRun joins the component store, the definitions, the change
 * index and the script harness, and connects them before the first script runs. ModelOpsRunCases
 * turns a table of steps into scripts and runs each case in the active and the by-id form, with a
 * new ModelOpsRun each time. The other tests build their scripts directly and often write starting
 * values into the component first. The lighting is one shared object outside the fixture, so its
 * test reads it separately.
 */
#include "script/ScriptDefinitionFixture.h"
#include "script/components/ComponentOpTestSupport.h"

#include "login/LocalPlayerInfo.h"
#include "script/ScriptEnvironment.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/DecodedInterface.h"
#include "ui/ModelCustomisation.h"
#include "ui/ModelLighting.h"
#include "vars/ComponentIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ComponentFixture;
using kiln_test::DefinitionFixture;
using kiln_test::kFixtureInterface;
using kiln_test::kGraphic;
using kiln_test::kModel;
using kiln_test::kNoComponent;
using kiln_test::kText;
using kiln_test::MakeActive;
using kiln_test::PushInts;
using kiln_test::Uid;

// Writes an opcode as one script line followed by 0, so 249 becomes "249 0"; steps are joined by
// plain concatenation, which needs the newline at the end.
std::string ModelOpsOp(int32_t opcode) { return std::to_string(opcode) + " 0\n"; }

// Item 256: view zoom 400, rotations (-2, 100, 7), offsets (-5, 9, 0). Transformable 384:
// primary models [10, 11], secondary [12], colour replacements [0x111, 0x222] reached through the
// slot map [0, -1, 1], no material replacements.
void ModelOpsPutRecords(DefinitionFixture& f)
{
    f.source.Put(1, 0, {4, 0x01, 0x90, 5, 0xff, 0xfe, 6, 0x00, 100, 95, 0x00, 7, 7, 0xff, 0xfb, 8, 0x00, 9, 0});
    f.source.Put(3, 0, {1, 2, 0x00, 10, 0x00, 11, 60, 1, 0x00, 12, 40, 2, 0x00, 0x01, 0x01, 0x11, 0x00, 0x02, 0x02,
                        0x22, 44, 0x00, 0x05, 0});
}

// Gives the change index a host that finds no component or variable and drops notifications, so
// the tests see only the records held in the index itself. The clock stands still at 20000, which
// keeps real time out of the results.
class ModelOpsIndexHost final : public ComponentIndexHost {
public:
    ChangeableComponent* FindComponent(int32_t) override { return nullptr; }
    bool FindVariable(int32_t, VarRef&) override { return false; }
    VarDomain* SyncedVars() override { return nullptr; }
    void NoteVariableChanged(int32_t, int32_t) override {}
    void SetWorldTarget(const AnyCoord&, uint64_t, const AnyCoord&) override {}
    SharedPtr<ServerConnection> ActiveConnection() override { return {}; }
    uint64_t NowMilliseconds() const override { return 20000; }
};

class ModelOpsEnvironment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    ComponentIndex* ComponentChanges() const override { return index; }
    // Not owned. It stays null when ModelOpsRun is built without definitions, and that is how the
    // item defaults are reached.
    const ConfigDefinitions* registry = nullptr;
    ComponentIndex* index = nullptr;
};

// The component fixture (interface 3 opened normally, so its static components are recordable),
// a change index, the definitions above and a local player at index 42.
struct ModelOpsRun {
    // Declared before index, which is constructed from it; members are built in the order of
    // declaration.
    ModelOpsIndexHost host;
    ComponentIndex index {host};
    DefinitionFixture definitions {DefinitionFixture::SharedRecords::No};
    ModelOpsEnvironment environment;
    ComponentFixture fixture;
    kiln_test::ScriptHarness harness;
    LocalPlayerInfo player;
    uint32_t scriptId = 0;
    bool scriptError = false;

    // The records have to be in the source before MakeReady, and the registry pointer is taken
    // after it. With false, neither step happens and the environment reports no definitions.
    explicit ModelOpsRun(bool withDefinitions = true)
    {
        if (withDefinitions) {
            ModelOpsPutRecords(definitions);
            definitions.MakeReady();
            environment.registry = definitions.registry.get();
        }
        environment.index = &index;
        player.playerIndex = 42;
        // The lambda keeps the address of this object, so a ModelOpsRun has to stay where it was
        // built.
        environment.Client().localPlayer = [this] { return &player; };
        harness.runner.SetEnvironment(&environment);
        harness.runner.SetInterfaceStore(fixture.store.get());
        // Only the opening of the interface matters here; the status is received because the call
        // needs somewhere to put it.
        ArchiveStatus status = ArchiveStatus::NotFound;
        (void)fixture.store->GetInterface(status, kFixtureInterface, 0);
        // As if drawn once: only what an operation changes asks for a new model.
        Model().modelDirty = 0;
    }
    ~ModelOpsRun()
    {
        // The destructor body runs before the members are destroyed, so the runner drops its
        // pointers while the store and the environment still exist.
        harness.runner.SetInterfaceStore(nullptr);
        harness.runner.SetEnvironment(nullptr);
    }

    // True when the script ran to its end; a script error is kept in scriptError.
    bool Run(const std::string& source)
    {
        ++scriptId;
        // A script that cannot be added also gives false, and scriptError then keeps its value
        // from the run before.
        if (!harness.Add(scriptId, source + "Return\n"))
            return false;
        const ScriptStatus* status = harness.Run(scriptId);
        scriptError = harness.Failed(status, ScriptStatusCode::ScriptError);
        return harness.Finished(status);
    }
    std::vector<int32_t> Ints() const
    {
        // Copies only the first intCount values, lowest first, so results appear in the order in
        // which the script left them.
        return {harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount};
    }
    ModelComponent& Model() { return *static_cast<ModelComponent*>(fixture.At(kModel)); }
    GraphicComponent& Graphic() { return *static_cast<GraphicComponent*>(fixture.At(kGraphic)); }
    // Looks under the id of the model component only. Tests that must rule out further records
    // compare index.Size() as well.
    bool Recorded(int32_t kind, int32_t slot = 0) const { return index.Find(kind, Uid(kModel), slot) != nullptr; }
};

// One operation in its active form on component `at`, or its by-id form.
std::string ModelOpsStep(int32_t opcode, int32_t at, const std::vector<int32_t>& operands, bool byId)
{
    // The id goes on top of the operands, after them. In the active form the component is chosen
    // before the operands are pushed.
    if (byId)
        return PushInts(operands) + PushInts({Uid(at)}) + ModelOpsOp(opcode);
    return MakeActive(at) + PushInts(operands) + ModelOpsOp(opcode);
}

struct ModelOpsCase {
    const char* name;
    int32_t at;
    // Each step: active opcode, by-id opcode, operands.
    std::vector<std::tuple<int32_t, int32_t, std::vector<int32_t>>> steps;
    // What the whole script leaves on the int stack, in step order; setters add nothing to it.
    std::vector<int32_t> ints;
    // Left null when the values on the stack already say everything about the case.
    std::function<void(ModelOpsRun&)> check = nullptr;
};

void ModelOpsRunCases(const std::vector<ModelOpsCase>& cases)
{
    for (const ModelOpsCase& c : cases) {
        // Both forms are held to the same expected values, so an operation whose two opcodes
        // differ in effect fails in one of them.
        for (bool byId : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byId ? " (by id)" : " (active)"));
            // A new run for each form keeps the changes of the first from hiding a missing write
            // in the second.
            ModelOpsRun run;
            std::string source;
            for (const auto& [active, idForm, operands] : c.steps)
                source += ModelOpsStep(byId ? idForm : active, c.at, operands, byId);
            ASSERT_TRUE(run.Run(source));
            EXPECT_EQ(run.Ints(), c.ints);
            if (c.check)
                c.check(run);
        }
    }
}

// The first case pushes x offset 3, y offset -4, three rotations and zoom 640, then reads
// rotations, zoom and offsets, hence the different order of the results. Setting the whole view
// records kinds 8 and 10, the zoom alone only kind 8. The model file id is 77 from the record, and
// -1 once the source is a character. On a graphic or a missing component the setters do nothing
// and the getters answer 0, or -1 for the file id, without an error.
TEST(ComponentModelOps, ViewGettersAndSettersActOnModelComponentsOnly)
{
    // clang-format off
    ModelOpsRunCases({
        {"view stored, offset z cleared", kModel,
         {{1010, 986, {3, -4, 100, 200, 300, 640}}, {1330, 1271, {}}, {855, 1535, {}}, {1428, 200, {}},
          {593, 698, {}}, {718, 1290, {}}, {223, 536, {}}},
         {100, 200, 300, 640, 3, -4},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().offset2dZ, 0); EXPECT_TRUE(r.Recorded(8)); EXPECT_TRUE(r.Recorded(10)); }},
        {"offsets: 10 then 20 pushed", kModel, {{285, 16, {10, 20}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().offsetX, 10); EXPECT_EQ(r.Model().offsetY, 20); }},
        {"orthographic only for 1", kModel, {{135, 226, {1}}}, {},
         [](ModelOpsRun& r) { EXPECT_TRUE(r.Model().orthographic); }},
        {"orthographic off for 2", kModel, {{135, 226, {1}}, {135, 226, {2}}}, {},
         [](ModelOpsRun& r) { EXPECT_FALSE(r.Model().orthographic); }},
        {"four view values in push order", kModel, {{941, 859, {1, 2, 3, 4}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().viewValues, (std::array<int32_t, 4> {1, 2, 3, 4})); }},
        {"zoom alone", kModel, {{781, 1594, {250}}, {593, 698, {}}}, {250},
         [](ModelOpsRun& r) { EXPECT_TRUE(r.Recorded(8)); EXPECT_FALSE(r.Recorded(10)); }},
        {"model file id of the record", kModel, {{1045, 1262, {}}}, {77}},
        {"model file id after a character source", kModel, {{238, 178, {5}}, {1045, 1262, {}}}, {-1}},
        {"graphic: getters 0, file id -1", kGraphic,
         {{1010, 986, {3, -4, 100, 200, 300, 640}}, {1330, 1271, {}}, {593, 698, {}}, {223, 536, {}}, {1045, 1262, {}}},
         {0, 0, 0, -1},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Graphic().itemId, -1); }},
        {"no component", kNoComponent, {{285, 16, {1, 2}}, {1330, 1271, {}}, {1045, 1262, {}}}, {0, -1}},
    });
    // clang-format on
}

// The model is asked for again only when the pair of source kind and id differs from the stored
// one. Setting file 77 over 77 leaves modelDirty at 0 but is still recorded under kind 4. The
// local player cases take their id from playerIndex, so 42 shows up as modelId. Setting a primary
// set on a customised model also removes the customisation.
TEST(ComponentModelOps, SourcesChangeTheModelOnlyWhenKindOrIdChanges)
{
    // clang-format off
    ModelOpsRunCases({
        {"model file", kModel, {{1698, 403, {91}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelId, 91); EXPECT_EQ(r.Model().modelDirty, 1); EXPECT_TRUE(r.Recorded(4)); }},
        {"the same model file keeps the model", kModel, {{1698, 403, {77}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelDirty, 0); EXPECT_TRUE(r.Recorded(4)); }},
        {"model file on a graphic", kGraphic, {{1698, 403, {91}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelId, 77); }},
        {"local player", kModel, {{1441, 584, {}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelSourceKind, 5); EXPECT_EQ(r.Model().modelId, 42); }},
        {"player by index", kModel, {{238, 178, {7}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelSourceKind, 5); EXPECT_EQ(r.Model().modelId, 7); }},
        {"local player's look", kModel, {{610, 607, {}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelSourceKind, 3); EXPECT_EQ(r.Model().modelId, 42); }},
        {"secondary set", kModel, {{100, 1627, {384}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelSourceKind, 6); EXPECT_EQ(r.Model().modelId, 384); }},
        {"primary set drops a customisation", kModel, {{1195, 1683, {1, 55}}, {826, 304, {384}}}, {},
         [](ModelOpsRun& r) { EXPECT_EQ(r.Model().modelSourceKind, 2); EXPECT_FALSE(r.Model().customisation); }},
    });
    // clang-format on
    // The state every case above starts from: the record's kind-1 model, already built.
    ModelOpsRun run;
    // Fails here first if the fixture record changes, which would otherwise show up as confusing
    // failures in the cases above.
    EXPECT_EQ(run.Model().modelSourceKind, 1);
    EXPECT_EQ(run.Model().zoom, 100);
}

// Recording and changing are separate results. Writing animation -1 over the starting -1 changes
// nothing and is still recorded, as is a refused replacement of 0xffff. Slot 16 lies outside both
// tables and leaves neither a change nor a record.  A replacement of -1 is accepted and kept as
// its low 16 bits, 0xffff, although the same number pushed as 65535 is refused.
TEST(ComponentModelOps, AnimationAndReplacementTables)
{
    struct Case {
        const char* name;
        std::string source;
        bool dirty;
        // The complete set of expected records: the size of the index is compared with it, so an
        // extra record fails the case too.
        std::vector<std::pair<int32_t, int32_t>> recorded;  // kind, slot
        std::function<void(ModelComponent&)> check;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"new animation", PushInts({808}) + ModelOpsOp(927), true, {{5, 0}},
         [](ModelComponent& m) { EXPECT_EQ(m.animationId, 808); EXPECT_EQ(m.animationDirty, 0); }},
        {"the same animation again", PushInts({-1}) + ModelOpsOp(927), false, {{5, 0}}, nullptr},
        {"table R slot 3", PushInts({3, 0x1234, 0x4321}) + ModelOpsOp(1465), true, {{17, 3}},
         [](ModelComponent& m) { ASSERT_TRUE(m.recolours); EXPECT_EQ(m.recolours->from[3], 0x1234); EXPECT_EQ(m.recolours->to[3], 0x4321); }},
        {"table R slot 16", PushInts({16, 1, 2}) + ModelOpsOp(1465), false, {},
         [](ModelComponent& m) { EXPECT_FALSE(m.recolours); }},
        {"table T slot 2, -1 kept as 0xffff", PushInts({2, 40, -1}) + ModelOpsOp(1494), true, {{18, 2}},
         [](ModelComponent& m) { ASSERT_TRUE(m.retextures); EXPECT_EQ(m.retextures->to[2], 0xffff); }},
        {"table T refuses 0xffff as replacement", PushInts({2, 40, 0xffff}) + ModelOpsOp(1494), false, {{18, 2}},
         [](ModelComponent& m) { EXPECT_FALSE(m.retextures); }},
        {"table T slot 16", PushInts({16, 40, 1}) + ModelOpsOp(1494), false, {}, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelOpsRun run;
        ASSERT_TRUE(run.Run(MakeActive(kModel) + c.source));
        EXPECT_EQ(run.Model().modelDirty, c.dirty ? 1 : 0);
        EXPECT_EQ(run.index.Size(), c.recorded.size());
        for (const auto& [kind, slot] : c.recorded)
            EXPECT_TRUE(run.Recorded(kind, slot)) << kind << " " << slot;
        // Cases without a check are fully described by the dirty flag and the records.
        if (c.check)
            c.check(run.Model());
    }
}

// The item's zoom of 400 is multiplied by 32 and divided by the width in use: 400 * 32 / 64 = 200,
// and 400 * 32 / 128 = 100. The reference width is taken first and the layout width only when that
// is 0; with both at 0 the zoom stays 400.
TEST(ComponentModelOps, ItemsTakeTheirViewScaledToTheReferenceWidth)
{
    struct Case {
        const char* name;
        int32_t referenceWidth;
        int32_t layoutWidth;
        int32_t zoom;
    };
    const Case cases[] = {
        {"reference width 64", 64, 0, 200},
        {"no widths", 0, 0, 400},
        {"layout width when no reference", 0, 128, 100},
        {"reference width first", 32, 128, 400},
    };
    for (const Case& c : cases) {
        // Both opcodes store the same item and view and differ in useCharacterSet, which 771 sets
        // to 1 and 390 to 0.
        for (int32_t opcode : {771, 390}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(opcode));
            ModelOpsRun run;
            // Written after construction and before the script, because the operation reads the
            // widths at the moment it stores the item.
            run.Model().referenceWidth = c.referenceWidth;
            run.Model().computedWidth = c.layoutWidth;
            ASSERT_TRUE(run.Run(MakeActive(kModel) + PushInts({256, 7}) + ModelOpsOp(opcode)));
            const ModelComponent& m = run.Model();
            EXPECT_EQ(m.zoom, c.zoom);
            EXPECT_EQ(m.itemId, 256);
            EXPECT_EQ(m.itemCount, 7);
            EXPECT_EQ(m.useCharacterSet, opcode == 771 ? 1 : 0);
            // The extra parentheses keep the commas inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((std::array<int32_t, 3> {m.angle1, m.angle2, m.angle3}), (std::array<int32_t, 3> {-2, 100, 7}));
            EXPECT_EQ((std::array<int32_t, 3> {m.offset2dX, m.offset2dY, m.offset2dZ}), (std::array<int32_t, 3> {-5, 9, 0}));
            EXPECT_EQ(m.modelDirty, 1);
            // One item operation leaves three records: besides kind 9 there are kinds 8 and 10,
            // the ones that the view setters write.
            for (int32_t kind : {9, 8, 10})
                EXPECT_TRUE(run.Recorded(kind)) << kind;
        }
    }
}

TEST(ComponentModelOps, ItemIdMinusOneAndGraphics)
{
    {
        ModelOpsRun run;
        // Set by hand so that the -1 read below has to come from the operation.
        run.Model().itemId = 256;
        ASSERT_TRUE(run.Run(MakeActive(kModel) + PushInts({-1, 5}) + ModelOpsOp(1096)));
        EXPECT_EQ(run.Model().modelSourceKind, 1);
        // Clearing the item leaves the source at kind 1 with id -1, in place of the record's file
        // 77.
        EXPECT_EQ(run.Model().modelId, -1);
        EXPECT_EQ(run.Model().itemId, -1);
        EXPECT_EQ(run.Model().itemCount, 0) << "the count is popped and ignored";
        EXPECT_EQ(run.index.Size(), 3u);
    }
    // Graphic: the appearance flag F and the count mode M of each of the six operations.
    const struct {
        int32_t opcode;
        bool flag;
        int32_t mode;
    } graphics[] = {{771, true, 1}, {1134, true, 0}, {1456, true, 2}, {390, false, 1}, {1096, false, 0}, {869, false, 2}};
    // The six opcodes cover both values of the flag with each of the three count modes, so every
    // pairing occurs once.
    for (const auto& g : graphics) {
        SCOPED_TRACE(g.opcode);
        ModelOpsRun run;
        // Starts at the opposite of the expected flag; an operation that failed to write it would
        // be noticed.
        run.Graphic().graphic.playerAppearance = !g.flag;
        ASSERT_TRUE(run.Run(MakeActive(kGraphic) + PushInts({256, 3}) + ModelOpsOp(g.opcode)));
        EXPECT_EQ(run.Graphic().itemId, 256);
        EXPECT_EQ(run.Graphic().itemCount, 3);
        EXPECT_EQ(run.Graphic().graphic.playerAppearance, g.flag);
        EXPECT_EQ(run.Graphic().countMode, g.mode);
        EXPECT_EQ(run.Graphic().countDirty, 1);
    }
    // Without a ready registry the item's defaults are used: zoom 2000, no rotation.
    ModelOpsRun bare(false);
    ASSERT_TRUE(bare.Run(MakeActive(kModel) + PushInts({256, 1}) + ModelOpsOp(1096)));
    EXPECT_EQ(bare.Model().zoom, 2000);
    // The id is stored even though no definition could be found for it.
    EXPECT_EQ(bare.Model().itemId, 256);
}

TEST(ComponentModelOps, LightingIsSharedNormalisedAndResetByAnyModelComponent)
{
    ModelOpsRun run;
    // A reference to the shared object, so each later read sees what the latest script did without
    // fetching it again.
    ModelLighting& light = ModelLighting::Shared();
    // The graphic is ignored: the lighting belongs to no component.
    ASSERT_TRUE(run.Run(MakeActive(kGraphic) + PushInts({512, 128, 0, 255, 510, -3, 3, 0, 4, 7}) + ModelOpsOp(1164)));
    // Scales are divided by 256: 512 gives 2.0 and 128 gives 0.5.
    EXPECT_EQ(light.scales, (std::array<float, 3> {2.0f, 0.5f, 0.0f}));
    // Intensities are divided by 255 and kept between 0 and 1, so 255 gives 1.0, 510 is cut to 1.0
    // and -3 is raised to 0.0.
    EXPECT_EQ(light.intensities, (std::array<float, 3> {1.0f, 1.0f, 0.0f}));
    // The vector 3, 0, 4 has length 5 and is stored as 3 / 5, 0 and 4 / 5.
    EXPECT_FLOAT_EQ(light.lightVector.x, 0.6f);
    EXPECT_FLOAT_EQ(light.lightVector.y, 0.0f);
    EXPECT_FLOAT_EQ(light.lightVector.z, 0.8f);
    EXPECT_EQ(light.lightMode, 7);
    // y is negated before normalising.
    ASSERT_TRUE(run.Run(PushInts({0, 0, 0, 0, 0, 0, 0, 2, 0, 1, Uid(kText)}) + ModelOpsOp(1423)));
    // The vector 0, 2, 0 becomes 0, -2, 0 and then has length 1.
    EXPECT_FLOAT_EQ(light.lightVector.y, -1.0f);
    // A zero vector keeps the previous one.
    ASSERT_TRUE(run.Run(PushInts({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, Uid(kText)}) + ModelOpsOp(1423)));
    EXPECT_FLOAT_EQ(light.lightVector.y, -1.0f);
    EXPECT_FLOAT_EQ(light.shadowParameter, -0.0135f);

    // The reset works even with an id that names no component, because it touches only the shared
    // lighting.
    ASSERT_TRUE(run.Run(PushInts({Uid(kNoComponent)}) + ModelOpsOp(1437)));
    EXPECT_EQ(light.scales, (std::array<float, 3> {2.0f, 2.5f, 0.0f}));
    EXPECT_EQ(light.intensities, (std::array<float, 3> {1.0f, 1.0f, 1.0f}));
    // The default vector is stored as it stands and not brought to length 1, unlike one set by a
    // script.
    EXPECT_EQ(light.lightVector, (Vector3f {-50.0f, 10.0f, -50.0f}));
    EXPECT_EQ(light.lightMode, -1);
    EXPECT_EQ(light.postValues, (std::array<float, 4> {1.0f, 0.0f, 5.0f, 1.0f}));

    // Moves the mode away from -1 first; otherwise the check after the new component would pass
    // without a reset.
    ASSERT_TRUE(run.Run(MakeActive(kModel) + PushInts({0, 0, 0, 0, 0, 0, 1, 1, 1, 0}) + ModelOpsOp(1164)));
    EXPECT_NE(light.lightMode, -1);
    const ComponentPtr another = MakeRecordComponent(run.fixture.store.get(), 6, 0);
    ASSERT_TRUE(another);
    EXPECT_EQ(light.lightMode, -1) << "a new model component restores the defaults";
}

// Slots count from 1 and go through the slot map [0, -1, 1]: slot 3 reads entry 2, which is 1, and
// so changes the second colour. Slot 2 meets the -1, slot 4 is past the end and slot 0 is before
// the start, so all three are errors. Part, pair and model slot 257 are refused as well.
TEST(ComponentModelOps, CustomisationIsMadeFromTheDefinitionAndChecked)
{
    struct Case {
        const char* name;
        int32_t kind;
        std::string source;
        bool error;
        // Called only for cases that succeed, so the error cases pass null.
        std::function<void(const ModelCustomisation&)> check;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"colour through slot map 3 -> 1", 2, PushInts({3, 0x999}) + ModelOpsOp(249), false,
         [](const ModelCustomisation& c) {
             EXPECT_EQ(c.listFlag, 0);
             // A new customisation starts with the lists of definition 384; only the addressed
             // value differs from them.
             EXPECT_EQ(c.models, (std::vector<int32_t> {10, 11}));
             EXPECT_EQ(c.valuesA, (std::vector<int32_t> {0x111, 0x999}));
         }},
        {"kind 6 takes the secondary list", 6, PushInts({1, 0x777}) + ModelOpsOp(249), false,
         [](const ModelCustomisation& c) {
             // For source kind 6 the same opcode starts from the secondary list, whose single
             // model is 12, and marks that with listFlag 1.
             EXPECT_EQ(c.listFlag, 1);
             EXPECT_EQ(c.models, (std::vector<int32_t> {12}));
             EXPECT_EQ(c.valuesA[0], 0x777);
         }},
        {"slot map hole", 2, PushInts({2, 5}) + ModelOpsOp(249), true, nullptr},
        {"past the slot map", 2, PushInts({4, 5}) + ModelOpsOp(249), true, nullptr},
        {"slot 0", 2, PushInts({0, 5}) + ModelOpsOp(249), true, nullptr},
        {"no materials to change", 2, PushInts({1, 5}) + ModelOpsOp(126), true, nullptr},
        {"pair 2 of part 3", 2, PushInts({3, 2, 70, 80}) + ModelOpsOp(1284), false,
         [](const ModelCustomisation& c) {
             // The outer list grows to reach part 3 and leaves the parts before it empty. Pair 2
             // takes indexes 2 and 3, and the skipped pair 1 is filled with -1.
             ASSERT_EQ(c.pairsP.size(), 3u);
             EXPECT_TRUE(c.pairsP[0].empty());
             EXPECT_EQ(c.pairsP[2], (std::vector<int32_t> {-1, -1, 70, 80}));
             EXPECT_TRUE(c.pairsQ.empty());
         }},
        {"list Q of the secondary list", 2, PushInts({1, 1, 5, 6}) + ModelOpsOp(275), false,
         [](const ModelCustomisation& c) { EXPECT_EQ(c.listFlag, 1); EXPECT_EQ(c.pairsQ[0], (std::vector<int32_t> {5, 6})); }},
        {"part 257", 2, PushInts({257, 1, 5, 6}) + ModelOpsOp(1663), true, nullptr},
        {"pair 257", 2, PushInts({1, 257, 5, 6}) + ModelOpsOp(1222), true, nullptr},
        {"pair 0", 2, PushInts({1, 0, 5, 6}) + ModelOpsOp(1284), true, nullptr},
        {"model slot 4 of the primary list", 2, PushInts({4, 99}) + ModelOpsOp(1195), false,
         [](const ModelCustomisation& c) { EXPECT_EQ(c.models, (std::vector<int32_t> {10, 11, -1, 99})); }},
        {"model slot 257", 2, PushInts({257, 99}) + ModelOpsOp(1162), true, nullptr},
        {"placed model slot", 2, PushInts({1, 98, 3, 2, 1, 2, 3, 4, 5, 6}) + ModelOpsOp(26), false,
         [](const ModelCustomisation& c) {
             // The secondary list [12] is the one changed here; the primary list would have kept
             // its second model, 11.
             EXPECT_EQ(c.models, (std::vector<int32_t> {98}));
             // The scale is the quotient of the third and fourth operands, 3 / 2 = 1.5, which is
             // why a fourth operand of 0 is an error.
             EXPECT_FLOAT_EQ(c.scales[0], 1.5f);
             // The last three operands go to the first vector and the three before them to the
             // second.
             EXPECT_EQ(c.firstVectors[0], (Vector3f {4.0f, 5.0f, 6.0f}));
             EXPECT_EQ(c.secondVectors[0], (Vector3f {1.0f, 2.0f, 3.0f}));
         }},
        {"placed model slot over 0", 2, PushInts({1, 98, 3, 0, 1, 2, 3, 4, 5, 6}) + ModelOpsOp(26), true, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelOpsRun run;
        // Kind and id are written directly, so modelDirty is still 0 when the script starts and a
        // later 1 can only come from the customisation operation.
        run.Model().modelSourceKind = c.kind;
        run.Model().modelId = 384;
        const bool finished = run.Run(MakeActive(kModel) + c.source);
        EXPECT_EQ(run.scriptError, c.error);
        EXPECT_EQ(finished, !c.error);
        if (c.error) {
            // An error must be found before the record is created, or the model would be left with
            // a half-made customisation.
            EXPECT_FALSE(run.Model().customisation) << "nothing is written";
            EXPECT_EQ(run.Model().modelDirty, 0);
            continue;
        }
        ASSERT_TRUE(run.Model().customisation);
        EXPECT_EQ(run.Model().modelDirty, 1);
        // The low half of the stamp has all its bits set in a customised record; the upper half is
        // what counts the changes.
        EXPECT_EQ(run.Model().customisation->stamp & 0xffffffffu, 0xffffffffu);
        c.check(*run.Model().customisation);
    }
}

// The first script creates the record and the second must change it in place, keeping what the
// first one wrote.
TEST(ComponentModelOps, EveryCustomisationChangeRestampsTheSameRecord)
{
    ModelOpsRun run;
    run.Model().modelSourceKind = 2;
    run.Model().modelId = 384;
    ASSERT_TRUE(run.Run(MakeActive(kModel) + PushInts({1, 5}) + ModelOpsOp(249)));
    // Borrowed from the component, to compare addresses later and to read the record after the
    // second script.
    const ModelCustomisation* record = run.Model().customisation.get();
    ASSERT_NE(record, nullptr);
    // Copied now, because the second script changes the stamp inside the same record.
    const uint64_t first = record->stamp;
    // Cleared by hand so that the second change has to ask for a new model itself.
    run.Model().modelDirty = 0;
    ASSERT_TRUE(run.Run(MakeActive(kModel) + PushInts({2, 7}) + ModelOpsOp(1195)));
    EXPECT_EQ(run.Model().customisation.get(), record);
    // One operation raises the upper half by exactly one, so the stamp differs even though the
    // address does not.
    EXPECT_EQ(record->stamp >> 32, (first >> 32) + 1);
    // Colour slot 1 was written by the first script and has to survive the second, which changes
    // model slot 2, stored at index 1.
    EXPECT_EQ(record->valuesA[0], 5);
    EXPECT_EQ(record->models[1], 7);
    EXPECT_EQ(run.Model().modelDirty, 1);
    // A graphic has no record to change and no error to raise.
    ASSERT_TRUE(run.Run(MakeActive(kGraphic) + PushInts({1, 5}) + ModelOpsOp(249)));
}

} // namespace
} // namespace hvn
