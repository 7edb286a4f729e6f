/*
 * Checks the opcodes that read, write, set and query graphics options, and the presets built on
 * them. Many options can be reached in two ways: through an opcode that takes the option's index,
 * or through one fixed to a single option. The tests get the list of fixed opcodes from
 * GraphicsModel, generate scripts that use both forms, and require the same answers and stored
 * values. The preset and cap tests compare the options with the model's values, matching them by
 * option name. Settings carry over from step to step within a test, so the order of the steps
 * matters.
 */
#include "script/ScriptOpsGraphics.h"

#include "ScriptGraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace hvn;
using kiln_test::GraphicsModel;

namespace {

// Index of the one option whose script value differs from its stored value: scripts see it one
// higher, so a stored 0 reads as 1.
constexpr int32_t kVSync = 28;

// One line of the model's case list: what the opcode does, its number, and the option index it is
// fixed to.
struct OpcodeCase {
    std::string kind;
    int32_t opcode = 0;
    int32_t index = 0;
};

// Asks the model for its full list on each call and keeps the lines of one kind. Preset lines
// carry a field name where the index is expected, so their index fails to parse, but the kind
// check drops them.
std::vector<OpcodeCase> OpcodeCases(const char* kind)
{
    std::vector<OpcodeCase> cases;
    for (const std::string& line : GraphicsModel("cases")) {
        std::istringstream words(line);
        OpcodeCase c;
        words >> c.kind >> c.opcode >> c.index;
        if (c.kind == kind)
            cases.push_back(c);
    }
    return cases;
}

using kiln_test::PushLine;
using kiln_test::OpLine;

// Adds a way to find an option's limits without relying on the minimum and maximum it declares.
class ScriptOpsGraphicsOptionsTest : public kiln_test::ScriptGraphicsFixture {
protected:
    // The option's range as scripts see it.
    void ShownRange(int32_t index, int32_t& low, int32_t& high)
    {
        GraphicsOptionBase& option = settings->OptionById(index);
        int32_t shift = index == kVSync ? 1 : 0;
        // Low starts above and high below anything the scan can find. If no value is accepted, low
        // stays greater than high, which callers can test for.
        low = 1 << 30;
        high = -(1 << 30);
        // Tries each stored value from -4 to 401 and shifts the hits to what scripts see. An
        // option accepting more than 401 would get too small a high, and high + 1 would then no
        // longer be a refused value.
        for (int32_t v = -4; v <= 401; ++v) {
            if (option.IsInRangeInt(v)) {
                low = std::min(low, v + shift);
                high = std::max(high, v + shift);
            }
        }
    }
};

} // namespace

TEST_F(ScriptOpsGraphicsOptionsTest, FixedIndexReadsPushWhatTheIndexedReadPushes)
{
    auto cases = OpcodeCases("read");
    // The exact count catches a model list that came back empty or short, which would otherwise
    // let the loops pass without checking anything.
    ASSERT_EQ(cases.size(), 29u);
    // Every option a value of its own, so that a read of the wrong index shows.
    for (int32_t index = 0; index < GraphicsSettings::kOptionIdCount; ++index) {
        GraphicsOptionBase& option = settings->OptionById(index);
        // Takes the highest accepted value that differs from the current one. An option with no
        // second value in this span stays as it is.
        for (int32_t v = 400; v >= -4; --v) {
            if (option.IsInRangeInt(v) && v != option.GetValueInt()) {
                option.SetValueInt(v, renderer, effects);
                break;
            }
        }
    }
    // Each case adds two reads to one script, first the indexed 1457 and then the fixed opcode.
    // The results for case i therefore stand at 2 * i and 2 * i + 1.
    std::string body;
    for (const OpcodeCase& c : cases)
        body += PushLine(c.index) + OpLine(1457) + OpLine(c.opcode);
    ASSERT_TRUE(Run(body));
    std::vector<int32_t> ints = Ints();
    ASSERT_EQ(ints.size(), cases.size() * 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        int32_t stored = settings->OptionById(cases[i].index).GetValueInt();
        // The indexed read is checked against the option itself first, so the two forms cannot
        // agree on a wrong value.
        EXPECT_EQ(ints[2 * i], stored + (cases[i].index == kVSync ? 1 : 0)) << cases[i].opcode;
        EXPECT_EQ(ints[2 * i + 1], ints[2 * i]) << cases[i].opcode;
    }
}

TEST_F(ScriptOpsGraphicsOptionsTest, FixedIndexWritesAnswerAndStoreWhatTheIndexedWriteDoes)
{
    auto cases = OpcodeCases("write");
    ASSERT_EQ(cases.size(), 20u);
    for (const OpcodeCase& c : cases) {
        int32_t low = 0;
        int32_t high = 0;
        ShownRange(c.index, low, high);
        // Top and bottom must differ, or the second write would leave the same value as the first
        // and prove nothing.
        ASSERT_LT(low, high) << c.index;
        // The indexed write sets the top of the range, the fixed one the bottom, and a value
        // above the range is refused by both.
        std::string body = PushLine(c.index) + PushLine(high) + OpLine(1407) + PushLine(c.index) + OpLine(1457)
            + PushLine(low) + OpLine(c.opcode) + PushLine(c.index) + OpLine(1457)
            + PushLine(high + 1) + OpLine(c.opcode) + PushLine(c.index) + PushLine(high + 1) + OpLine(1407) + PushLine(c.index) + OpLine(1457);
        ASSERT_TRUE(Run(body)) << c.opcode;
        // In order: the indexed write answers 1 and high reads back, the fixed write answers 1 and
        // low reads back, then both refused writes answer 3. The last read still gives low, so a
        // refusal changes nothing.
        EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, high, 1, low, 3, 3, low })) << c.opcode;
    }
    // The checked writes neither report the window nor touch the status flag.
    EXPECT_EQ(host.windowReports, 0);
    EXPECT_EQ(host.statusClears, 0);
}

TEST_F(ScriptOpsGraphicsOptionsTest, FixedIndexSetsAndAvailabilityFollowTheIndexedForms)
{
    auto sets = OpcodeCases("set");
    ASSERT_EQ(sets.size(), 30u);
    int32_t reports = 0;
    for (const OpcodeCase& c : sets) {
        int32_t low = 0;
        int32_t high = 0;
        ShownRange(c.index, low, high);
        // The fixed form sets the top of the range, the indexed one the bottom.
        std::string body = PushLine(high) + OpLine(c.opcode) + PushLine(c.index) + OpLine(1457) + PushLine(c.index) + PushLine(low) + OpLine(717)
            + PushLine(c.index) + OpLine(1457);
        ASSERT_TRUE(Run(body)) << c.opcode;
        EXPECT_EQ(Ints(), (std::vector<int32_t> { high, low })) << c.opcode;
        // Unlike the checked writes, each set reports the window and clears the status. Two sets
        // run per case, so after the third case both counters must stand at 6.
        reports += 2;
        EXPECT_EQ(host.windowReports, reports) << c.opcode;
        EXPECT_EQ(host.statusClears, reports) << c.opcode;
    }

    auto available = OpcodeCases("avail");
    ASSERT_EQ(available.size(), 20u);
    // Two settings states, so that the options that follow other options answer both ways.
    for (int32_t on : { 0, 1 }) {
        settings->Shadows().SetValue(on, renderer, effects);
        settings->AntialiasingMode().SetValue(on, renderer, effects);
        settings->DrawDistance().SetValue(on, renderer, effects);
        std::string body;
        for (const OpcodeCase& c : available)
            body += PushLine(c.index) + OpLine(148) + OpLine(c.opcode);
        ASSERT_TRUE(Run(body));
        std::vector<int32_t> ints = Ints();
        ASSERT_EQ(ints.size(), available.size() * 2);
        for (size_t i = 0; i < available.size(); ++i) {
            // The indexed query 148 must match what the settings say, and the fixed opcode must
            // then match 148.
            EXPECT_EQ(ints[2 * i], settings->IsOptionEnabled(available[i].index, renderer) ? 1 : 0);
            EXPECT_EQ(ints[2 * i + 1], ints[2 * i]) << available[i].opcode;
        }
    }
}

TEST_F(ScriptOpsGraphicsOptionsTest, EdgeCasesOfReadsWritesAndSets)
{
    // VSync is shown one higher than stored.
    ASSERT_TRUE(Run(PushLine(1) + OpLine(366) + OpLine(1733) + PushLine(-1) + OpLine(1457) + PushLine(35) + PushLine(1) + OpLine(1407)
                    + PushLine(34) + OpLine(1268) + PushLine(35) + OpLine(1268) + PushLine(-1) + OpLine(1268)));
    // The write of 1 through 366 answers 1 and reads back as 1, although 0 is stored. Reading
    // index -1 gives 0, and writing index 35 is refused with 3. Opcode 1268 answers 1 for index 34
    // and 0 for 35 and -1, so 34 is the last index.
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 1, 0, 3, 1, 0, 0 }));
    EXPECT_EQ(settings->VSync().GetValue(), 0);

    // Setting VSync to 0 stores the option's minimum.
    settings->VSync().SetValue(2, renderer, effects);
    ASSERT_TRUE(Run(PushLine(0) + OpLine(1661)));
    // Taking one off the shown 0 would give -1, so the expectation is taken from the option's own
    // minimum and not from a number written here.
    EXPECT_EQ(settings->VSync().GetValue(), settings->VSync().Min());

    // The saved roof choice is copied into the one in effect, unclamped and silently; -1 on the
    // second copies the first.
    settings->RemoveRoof().SetValue(1, renderer, effects);
    // The two options start at different values, 1 and 3, so that the copy can be seen.
    settings->RemoveRoofInEffect().SetValue(3, renderer, effects);
    ASSERT_TRUE(Run(PushLine(-1) + OpLine(289)));
    EXPECT_EQ(settings->RemoveRoofInEffect().GetValue(), 1);
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1662)));
    // With an ordinary value, 1662 writes both options in one call.
    EXPECT_EQ(settings->RemoveRoof().GetValue(), 2);
    EXPECT_EQ(settings->RemoveRoofInEffect().GetValue(), 2);

    // 717 outside the table is a script error; 148 there answers 0.
    int32_t reports = host.windowReports;
    EXPECT_TRUE(RunFails(PushLine(35) + PushLine(1) + OpLine(717)));
    EXPECT_TRUE(RunFails(PushLine(-1) + PushLine(1) + OpLine(717)));
    // The failed sets must stop before the window report.
    EXPECT_EQ(host.windowReports, reports);
    ASSERT_TRUE(Run(PushLine(35) + OpLine(148) + PushLine(-1) + OpLine(148)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 0 }));
}

TEST_F(ScriptOpsGraphicsOptionsTest, AvailabilityFollowsTheOptionsItDependsOn)
{
    // Index 3 follows antialiasing, and 20 and 27 follow shadows. 27 also needs volumetric
    // lighting to have a maximum above 0. 30 and 31 are available with both settings off.
    struct Case {
        int32_t antialiasing;
        int32_t shadows;
        int32_t volumetricMax; // -1 keeps the device's range
        int32_t index;
        int32_t expected;
    };
    // clang-format off
    const Case cases[] = {
        { 0, 0, -1,  3, 0 }, { 2, 0, -1,  3, 1 },
        { 0, 0, -1, 20, 0 }, { 0, 1, -1, 20, 1 },
        { 0, 0, -1, 27, 0 }, { 0, 1, -1, 27, 1 }, { 0, 1,  0, 27, 0 },
        { 0, 0, -1, 30, 1 }, { 0, 0, -1, 31, 1 },
    };
    // clang-format on
    for (const Case& c : cases) {
        settings->AntialiasingMode().SetValue(c.antialiasing, renderer, effects);
        settings->Shadows().SetValue(c.shadows, renderer, effects);
        // Nothing lifts this limit again, so it also holds for the rows that follow. New rows that
        // need the full volumetric range belong before the one that sets 0.
        if (c.volumetricMax >= 0)
            settings->VolumetricLighting().LimitMax(c.volumetricMax);
        ASSERT_TRUE(Run(PushLine(c.index) + OpLine(148)));
        EXPECT_EQ(Ints(), std::vector<int32_t> { c.expected }) << c.index << " " << c.shadows;
    }
    // Smooth clip fade and canopy cutout are offered even where the device cannot do them.
    settings->SmoothClipFade().LimitMax(0);
    settings->CanopyCutout().LimitMax(0);
    ASSERT_TRUE(Run(PushLine(30) + OpLine(148) + PushLine(31) + OpLine(148)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 1 }));
}

TEST_F(ScriptOpsGraphicsOptionsTest, EachPresetLevelSetsTheTableValues)
{
    // Maps each preset level to its pairs of option name and expected value.
    std::map<int32_t, std::vector<std::pair<std::string, int32_t>>> levels;
    for (const std::string& line : GraphicsModel("cases")) {
        std::istringstream words(line);
        std::string kind;
        std::string field;
        int32_t level = 0;
        int32_t value = 0;
        words >> kind >> level >> field >> value;
        // The other kinds of line do not fit this layout and leave unusable values behind, so the
        // kind must be checked before anything is stored.
        if (kind == "preset")
            levels[level].emplace_back(field, value);
    }
    ASSERT_EQ(levels.size(), 5u);
    // Ordered by level, so level 1 runs opcode 630 and level 5 runs 1524.
    const int32_t opcodes[] = { 630, 189, 332, 1673, 1524 };
    // From the top level down, and back up, so that every step changes options.
    for (int32_t level : { 5, 1, 3, 2, 4 }) {
        int32_t clears = host.statusClears;
        // Each level is expected to turn this option on. Without the reset, the 1 left by the
        // previous level would hide a preset that does not set it.
        settings->GroundBlending().SetValue(0, renderer, effects);
        ASSERT_TRUE(Run(OpLine(opcodes[level - 1])));
        EXPECT_EQ(settings->AutoSetup().GetValue(), level);
        EXPECT_EQ(settings->GroundBlending().GetValue(), 1);
        EXPECT_EQ(host.statusClears, clears + 1);
        // The model must name as many fields for the level as a preset has, so a field missing
        // from its table is noticed.
        ASSERT_EQ(levels[level].size(), size_t(GraphicsPreset::FieldCount));
        for (const auto& [field, value] : levels[level]) {
            bool found = false;
            for (int32_t index = 0; index < GraphicsSettings::kOptionIdCount; ++index) {
                GraphicsOptionBase& option = settings->OptionById(index);
                if (option.GetName() != field)
                    continue;
                found = true;
                EXPECT_EQ(option.GetValueInt(), value) << "level " << level << " " << field;
            }
            // A model field that matches no option name would otherwise be skipped without a value
            // being compared.
            EXPECT_TRUE(found) << field;
        }
    }
}

TEST_F(ScriptOpsGraphicsOptionsTest, CapLowersPresetOptionsToTheLowLevel)
{
    // Starts from the level 5 preset, so the cap has values to bring down.
    ASSERT_TRUE(Run(OpLine(1524)));
    // A lowered ceiling below the level-2 value, and one option already below it.
    settings->Shadows().SetMaxLower(0);
    settings->GroundDecor().SetValue(0, renderer, effects);
    settings->DrawDistance().SetMaxLower(1);

    std::string input;
    std::vector<GraphicsOptions::Level*> options;
    for (int32_t index = 0; index < GraphicsSettings::kOptionIdCount; ++index) {
        // The cap is tested on the Level options only. The cast gives null for the other kinds,
        // which are left out of the model's input too.
        auto* option = dynamic_cast<GraphicsOptions::Level*>(&settings->OptionById(index));
        if (option == nullptr)
            continue;
        options.push_back(option);
        // The model works from this snapshot: name, value, minimum, maximum and lowered maximum.
        // It has to be taken before 1797 runs, or the model would be given values that are already
        // capped.
        input += option->GetName() + " " + std::to_string(option->GetValue()) + " " + std::to_string(option->Min())
            + " " + std::to_string(option->Max()) + " " + std::to_string(option->MaxLower()) + "\n";
    }
    // Starts with every Level option at its value before the cap. The names the model gives a new
    // value for are removed below, and what remains must not have moved.
    std::map<std::string, int32_t> unchanged;
    for (GraphicsOptions::Level* option : options)
        unchanged[option->GetName()] = option->GetValue();

    std::vector<std::string> expected = GraphicsModel("cap", input);
    ASSERT_TRUE(Run(OpLine(1797)));
    int32_t capped = 0;
    for (const std::string& line : expected) {
        std::istringstream words(line);
        std::string field;
        int32_t value = 0;
        words >> field;
        // A line without a number sets no expectation. It is not counted, and its option stays
        // among the unchanged ones.
        if (!(words >> value))
            continue;
        ++capped;
        for (GraphicsOptions::Level* option : options) {
            if (option->GetName() == field) {
                EXPECT_EQ(option->GetValue(), value) << field;
                unchanged.erase(field);
            }
        }
    }
    // The model must have given a value for as many options as a preset has fields, so lines
    // skipped above cannot go unnoticed.
    EXPECT_EQ(capped, int32_t(GraphicsPreset::FieldCount));
    for (GraphicsOptions::Level* option : options) {
        auto it = unchanged.find(option->GetName());
        if (it != unchanged.end()) {
            EXPECT_EQ(option->GetValue(), it->second) << it->first;
        }
    }
    // These values are written out by hand, so an error that the model and the opcode share would
    // still show here. Ground decor was already at 0 and must not be raised to the low level.
    EXPECT_EQ(settings->Shadows().GetValue(), 0);
    EXPECT_EQ(settings->GroundDecor().GetValue(), 0);
    EXPECT_EQ(settings->DrawDistance().GetValue(), 0);
    EXPECT_EQ(settings->Texturing().GetValue(), 1);
}
