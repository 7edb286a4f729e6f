// The remaining small client reads and writes: the fixed canvas, the vendor code, container
// definitions' value and parameters, the registry's fonts, the scene manager's script switch and
// mode, the option menu's value, the interface image sequence, the login token and the loading
// screen's look.

#include "core/HeapShared.h"
#include "scene/SceneManager.h"
#include "script/ScriptClientState.h"
#include "script/ScriptDefinitionFixture.h"
#include "text/FontFace.h"
#include "ui/InterfaceImageSequence.h"
#include "ui/MiniMenuTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

// Runs a script on the fixture's harness and tells whether it ended with a script error; the int
// stack is left for the caller.
struct ClientStateRun {
    bool finished = false;
    // Set for the ScriptError status alone; a run stopped by another status does not count here.
    bool scriptError = false;
    std::vector<int32_t> ints;
};

// Return is appended directly, so the source must end with a line break, or the last operation and
// Return would share a line.
ClientStateRun ClientStateRunOn(DefinitionFixture& f, uint32_t id, const std::string& source)
{
    EXPECT_TRUE(f.harness.Add(id, source + "Return\n")) << source;
    const ScriptStatus* status = f.harness.Run(id);
    ClientStateRun r;
    r.finished = f.harness.Finished(status);
    r.scriptError = f.harness.Failed(status, ScriptStatusCode::ScriptError);
    // The stack is copied after a failed run too, which lets a test see what an operation pushed
    // before its error.
    r.ints.assign(f.harness.state->intStack.begin(), f.harness.state->intStack.begin() + f.harness.state->intCount);
    return r;
}

// The fixture caches its scripts by id: every run takes a new one.
std::vector<int32_t> ClientStateInts(DefinitionFixture& f, const std::string& source)
{
    // The counter is shared by all tests in the process and starts above the ids other runs pass
    // by hand (600 upwards and 900), so the two kinds never meet in one fixture.
    static uint32_t nextId = 1000;
    const ClientStateRun r = ClientStateRunOn(f, nextId++, source);
    EXPECT_TRUE(r.finished) << source;
    return r.ints;
}

TEST(ScriptOpsClientStateTest, TheFixedCanvasAndTheVendorCode)
{
    DefinitionFixture f;
    ScriptClientState& client = f.environment.Client();
    // 1166 pushes four values and 429 one, so the stack keeps its shape even when neither callback
    // is set.
    EXPECT_EQ(ClientStateInts(f, "1166\n429\n"), (std::vector<int32_t> { 0, 0, 0, 0, 0 })) << "nothing handed in";
    client.fixedCanvas = [] { return DisplayScale::Rect { 16, -4, 1024, 768 }; };
    client.gpuVendorCode = [] { return 1; };
    EXPECT_EQ(ClientStateInts(f, "1166\n429\n"), (std::vector<int32_t> { 16, -4, 1024, 768, 1 }));

    // The rows show that the name is matched by case and not only at the start: "Mesa/X.org
    // (Intel)" gives 1 while "intel" gives 0.
    const struct {
        const char* vendor;
        int32_t code;
    } vendors[] = {
        { "Intel", 1 },    { "Intel Open Source Technology Center", 1 }, { "Mesa", 0 }, { "NVIDIA Corporation", 0 },
        { "intel", 0 },    { "", 0 },                                    { "Mesa/X.org (Intel)", 1 },
    };
    for (const auto& v : vendors)
        EXPECT_EQ(ScriptGpuVendorCode(String(v.vendor)), v.code) << v.vendor;
}

TEST(ScriptOpsClientStateTest, ContainerValuesAndParametersComeFromTheEmptyDefinitionUntilReady)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    f.creators[5] = ConfigDefinitions::DefaultCreators()[5];
    // Container 3: value 28, parameters 7 -> 300 and 9 -> 2; container 4: value 12, none.
    f.source.Put(5, 3, { 2, 0, 28, 4, 2, 0, 7, 1, 44, 0, 9, 0, 2, 0 });
    f.source.Put(5, 4, { 2, 0, 12, 0 });
    // The same eight reads run before and after the registry is ready. Parameter 8 is absent from
    // container 3, and container 5 has no record at all, so the 0 for those stays after loading.
    const std::string reads = Op(1611, { 3 }) + Op(1088, { 3, 7 }) + Op(1088, { 3, 9 }) + Op(1088, { 3, 8 })
                              + Op(1611, { 4 }) + Op(1088, { 4, 7 }) + Op(1611, { 5 }) + Op(1088, { 5, 7 });
    f.MakeRegistry();
    // Guards the first comparison: with a registry that is already ready, the zeros would say
    // nothing about the waiting state.
    ASSERT_FALSE(f.registry->IsReady());
    EXPECT_EQ(ClientStateInts(f, reads), (std::vector<int32_t>(8, 0))) << "the registry is not ready";
    f.MakeReady();
    EXPECT_EQ(ClientStateInts(f, reads), (std::vector<int32_t> { 28, 300, 2, 0, 12, 0, 0, 0 }));
}

TEST(ScriptOpsClientStateTest, FontsAnswerTheirImageAndAMissingFontIsAScriptError)
{
    DefinitionFixture f;
    SharedPtr<FontFace> drawn = FontFace::MakeShared();
    drawn->imageId = 42;
    SharedPtr<FontFace> imageless = FontFace::MakeShared();
    imageless->imageId = -1;
    *f.registry->Fonts().Insert(7) = drawn;
    *f.registry->Fonts().Insert(8) = imageless;
    (void)f.registry->Fonts().Insert(9);  // an entry whose face never loaded

    // Three situations differ here: a face with an image, a face whose image id is -1, and no face
    // at all. The first two end normally, with 286 telling them apart as 1 and 0; only the missing
    // face is an error.
    const struct {
        const char* name;
        std::string source;
        // Error rows still expect one value, since 821 pushes -1 and 286 pushes 0 before the run
        // stops. In the last row the 5 is absent because the instruction after the error is not
        // reached.
        std::vector<int32_t> ints;
        bool error;
    } cases[] = {
        { "image id", Op(821, { 7 }) + Op(286, { 7 }), { 42, 1 }, false },
        { "no image", Op(821, { 8 }) + Op(286, { 8 }), { -1, 0 }, false },
        { "entry without a face: value", Op(821, { 9 }), { -1 }, true },
        { "entry without a face: flag", Op(286, { 9 }), { 0 }, true },
        { "id between entries", Op(821, { 10 }), { -1 }, true },
        { "id below every entry", Op(286, { 6 }), { 0 }, true },
        { "the error ends the run", Op(821, { 10 }) + "PushInt 5\n", { -1 }, true },
    };
    // Each row needs its own id because the fixture serves a repeated id from its cache.
    uint32_t id = 600;
    for (const auto& c : cases) {
        const ClientStateRun r = ClientStateRunOn(f, id++, c.source);
        EXPECT_EQ(r.ints, c.ints) << c.name;
        EXPECT_EQ(r.scriptError, c.error) << c.name;
        EXPECT_EQ(r.finished, !c.error) << c.name;
    }
}

TEST(ScriptOpsClientStateTest, TheSceneSwitchAndModeAndTheMenuValue)
{
    DefinitionFixture f;
    ScriptClientState& client = f.environment.Client();
    // The two writes still pop their operand, so only the results of 335 and 154 remain.
    EXPECT_EQ(ClientStateInts(f, "PushInt 1\n1042\n335\nPushInt 0\n463\n154\n"), (std::vector<int32_t> { 0, 0 }))
        << "without a scene manager the writes go nowhere";

    SceneManager scenes(SceneManager::Services {});
    client.scenes = [&scenes] { return &scenes; };
    EXPECT_EQ(ClientStateInts(f, "335\n154\n"), (std::vector<int32_t> { 0, 1 })) << "start values";
    // 1042 and 463 write, 335 and 154 read back. Values above zero read as 1, and zero or less as
    // 0: 7 gives 1 and -3 gives 0, so the number itself is not kept.
    const struct {
        int32_t value;
        int32_t switchRead;
        int32_t modeRead;
        // The manager stores the mode as 1 or 2 rather than 1 or 0; writing -3 stores 2, which 154
        // reads as 0.
        int32_t mode;
    } rows[] = {
        { 1, 1, 1, 1 }, { 0, 0, 0, 2 }, { 7, 1, 1, 1 }, { -3, 0, 0, 2 }, { 2, 1, 1, 1 },
    };
    for (const auto& row : rows) {
        const std::string v = std::to_string(row.value);
        EXPECT_EQ(ClientStateInts(f, "PushInt " + v + "\n1042\n335\nPushInt " + v + "\n463\n154\n"),
                  (std::vector<int32_t> { row.switchRead, row.modeRead }))
            << row.value;
        EXPECT_EQ(scenes.scriptMode, row.mode) << row.value;
    }

    kiln_test::MenuFixture menu;
    EXPECT_TRUE(ClientStateInts(f, "PushInt 9\n1311\n").empty()) << "without a menu nothing is kept";
    client.menu = &menu.menu;
    EXPECT_EQ(menu.menu.SelectedValue(), 0);
    // Unlike the scene switch, the menu value is kept as given, negative numbers included.
    EXPECT_TRUE(ClientStateInts(f, "PushInt -12\n1311\n").empty());
    EXPECT_EQ(menu.menu.SelectedValue(), -12);
}

// Fade flag and frame period are static and outlive a test. Resetting on entry gives the test
// known start values, and resetting on exit, even after a failed assertion, keeps its changes from
// later tests.
struct ClientStateImageSequenceScope {
    ClientStateImageSequenceScope() { InterfaceImageSequence::ResetSharedValues(); }
    ~ClientStateImageSequenceScope() { InterfaceImageSequence::ResetSharedValues(); }
};

TEST(ScriptOpsClientStateTest, TheImageSequenceRestartsWithItsSelectionFadeAndPeriod)
{
    ClientStateImageSequenceScope scope;
    EXPECT_FALSE(InterfaceImageSequence::FadeFlag());
    EXPECT_EQ(InterfaceImageSequence::FramePeriod(), 5);

    DefinitionFixture f;
    InterfaceImageSequence sequence;
    // Selecting this id does not select it: the row with 40 ends with a selection of -1, while 41
    // is taken as it is.
    sequence.comparedId = 40;
    f.environment.Client().imageSequence = &sequence;
    // The rows cover the limits: a period below 1 becomes 1 (0 and -6 both do), and only a fade of
    // exactly 1 sets the flag, so 2 and -1 leave it false.
    const struct {
        int32_t selection;
        int32_t period;
        int32_t fade;
        int32_t selected;
        int32_t periodAfter;
        bool fadeAfter;
    } rows[] = {
        { 12, 3, 1, 12, 3, true }, { 40, 8, 0, -1, 8, false }, { 41, 0, 2, 41, 1, false },
        { -1, -6, 1, -1, 1, true }, { 7, 1, -1, 7, 1, false },
    };
    for (const auto& row : rows) {
        SharedPtr<SharedSprite> image = MakeHeapShared<SharedSprite>();
        WeakPtr<SharedSprite> watch = image;
        // Moving the pointer makes the frame the only owner, so the weak pointer can no longer be
        // locked once the list is cleared.
        sequence.frames.push_back({ 1, 2, std::move(image) });
        sequence.frames.push_back({ 3, 4, {} });
        EXPECT_TRUE(ClientStateInts(f, Op(1528, { row.selection, row.period, row.fade })).empty());
        EXPECT_TRUE(sequence.frames.empty()) << row.selection;
        EXPECT_FALSE(watch.Lock()) << "the frame's image is let go";
        EXPECT_EQ(sequence.selection, row.selected) << row.selection;
        EXPECT_EQ(InterfaceImageSequence::FramePeriod(), row.periodAfter) << row.selection;
        EXPECT_EQ(InterfaceImageSequence::FadeFlag(), row.fadeAfter) << row.selection;
    }
    // Detaching the sequence separates the two kinds of state: the period still changes to 9,
    // while the selection stays at the 7 of the last row.
    f.environment.Client().imageSequence = nullptr;
    EXPECT_TRUE(ClientStateInts(f, Op(1528, { 3, 9, 1 })).empty());
    EXPECT_EQ(InterfaceImageSequence::FramePeriod(), 9) << "the shared values are set without a sequence too";
    EXPECT_EQ(sequence.selection, 7) << "the detached sequence was not this one";
}

TEST(ScriptOpsClientStateTest, TheLoginTokenAndTheLoadingScreensLook)
{
    DefinitionFixture f;
    ScriptClientState& client = f.environment.Client();
    EXPECT_EQ(ClientStateInts(f, "426\n"), (std::vector<int32_t> { 0 }));
    // Captured by reference, so changing it later shows that 426 asks the callback on each run.
    bool held = true;
    client.loginTokenHeld = [&held] { return held; };
    EXPECT_EQ(ClientStateInts(f, "426\n"), (std::vector<int32_t> { 1 }));
    held = false;
    EXPECT_EQ(ClientStateInts(f, "426\n"), (std::vector<int32_t> { 0 }));

    std::string eleven;
    for (int32_t v = 1; v <= 11; ++v)
        eleven += "PushInt " + std::to_string(v * 10) + "\n";
    // The 99 lies below the eleven operands; finding it alone afterwards proves that exactly
    // eleven were popped.
    EXPECT_EQ(ClientStateInts(f, "PushInt 99\n" + eleven + "1584\n"), (std::vector<int32_t> { 99 })) << "no receiver: only popped";
    std::vector<std::array<int32_t, 11>> looks;
    client.loadingScreenLook = [&looks](const std::array<int32_t, 11>& values) { looks.push_back(values); };
    EXPECT_EQ(ClientStateInts(f, "PushInt 99\n" + eleven + "1584\n"), (std::vector<int32_t> { 99 }));
    ASSERT_EQ(looks.size(), 1u);
    // The eleven values differ, so a swapped or reversed order would show; the first one pushed
    // lands at index 0.
    EXPECT_EQ(looks[0], (std::array<int32_t, 11> { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110 })) << "deepest first";

    // Two operands where eleven are needed end in a script error, and the unchanged count below
    // shows that the receiver was not called with a partial set.
    EXPECT_TRUE(ClientStateRunOn(f, 900, "PushInt 1\nPushInt 2\n1584\n").scriptError) << "too few operands";
    EXPECT_EQ(looks.size(), 1u);
}

} // namespace
} // namespace hvn
