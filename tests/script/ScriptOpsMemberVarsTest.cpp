// Group members' variables and bit fields as scripts read them.

#include "script/ScriptDefinitionFixture.h"

#include "script/ScriptEnvironment.h"
#include "vars/GroupState.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

// Runs opcode 843 against a hand-built group of two members and checks what it leaves on the
// script stacks. MemberRun answers the environment's lookups from its own maps, so a test first
// fills in values and bit fields, then calls Run, which returns the int stack or nullopt when the
// script did not finish. Long and text results are read from the harness and fixture afterwards.
// The opcode takes a member index, a selector and an id; selector 1 reads a variable.
VarType MakeType(const VarBaseType* base, TypedValue defaultValue)
{
    VarType type;
    type.baseType = base;
    type.defaultValue = defaultValue;
    return type;
}

// Member variables 1 (int, default 6), 2 (long), 3 (text), 4 (a coordinate, which scripts cannot
// read), 5 (int, the base of the bit fields); bit fields by id: {low, high} over variable 5.
struct MemberRun {
    MemberRun()
        : fixture(DefinitionFixture::SharedRecords::No)
    {
        String empty;
        types[1] = MakeType(&kVarBaseTypeInt, MakeIntValue(6));
        types[2] = MakeType(&kVarBaseTypeLong, MakeLongValue(0));
        types[3] = MakeType(&kVarBaseTypeString, MakeStringValue(empty));
        types[4] = MakeType(&kVarBaseTypeCoord, TypedValue());
        types[5] = MakeType(&kVarBaseTypeInt, MakeIntValue(0));
        ScriptPlayerState& player = fixture.environment.PlayerState();
        // The callbacks capture this, so a MemberRun has to stay at the address where it was
        // built.
        player.group = [this] { return &group; };
        player.memberVariable = [this](int32_t id, VarRef& out) {
            auto it = types.find(id);
            if (it == types.end())
                return false;
            // The reference points into the map itself; std::map keeps its nodes in place, so
            // later inserts do not break it.
            out = VarRef { id, &it->second };
            return true;
        };
        player.variableBits = [this](int32_t id, VarBitRef& out) {
            auto it = fields.find(id);
            if (it == fields.end())
                return false;
            out.base = VarRef { 5, &types[5] };
            out.lowBit = it->second.first;
            out.highBit = it->second.second;
            return true;
        };
        group.present = true;
        // Two members make indexes 0 and 1 valid and 2 the first one past the list.
        for (int i = 0; i < 2; ++i)
            group.members.push_back(std::make_unique<GroupMember>());
    }

    void Set(size_t member, int32_t id, const TypedValue& value)
    {
        // Neither index is checked: member must be below 2, and an id without an entry in types
        // would silently gain an empty one.
        group.members[member]->variablesA.SetValue(VarRef { id, &types[id] }, value);
    }

    std::optional<std::vector<int32_t>> Run(const std::string& source)
    {
        kiln_test::ScriptHarness& h = fixture.harness;
        const uint32_t id = m_nextId++;
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(h.Add(id, source + "Return\n")) << source;
        if (!h.Finished(h.Run(id)))
            return std::nullopt;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    }

    DefinitionFixture fixture;
    std::map<int32_t, VarType> types;
    std::map<int32_t, std::pair<int32_t, int32_t>> fields;
    GroupState group;

private:
    uint32_t m_nextId = 1;
};

TEST(ScriptOpsMemberVarsTest, VariablesReadByTheirValueType)
{
    MemberRun run;
    String text("ranger");
    run.Set(1, 1, MakeIntValue(-40));
    // 2^40 has its low 32 bits clear, so a value cut down to an int would show up as 0.
    run.Set(1, 2, MakeLongValue(int64_t(1) << 40));
    run.Set(1, 3, MakeStringValue(text));
    // Member 1's stored values; member 0 reads the defaults.
    EXPECT_EQ(run.Run(Op(843, { 1, 1, 1 }) + Op(843, { 1, 1, 2 }) + Op(843, { 1, 1, 3 }) + Op(843, { 0, 1, 1 })
                      + Op(843, { 0, 1, 3 })),
              (std::vector<int32_t> { -40, 6 }));
    kiln_test::ScriptHarness& h = run.fixture.harness;
    ASSERT_EQ(h.state->longCount, 1u);
    EXPECT_EQ(h.state->longStack[0], int64_t(1) << 40);
    EXPECT_EQ(run.fixture.Texts(), (std::vector<std::string> { "ranger", "" }));
}

// (v >> low) & ((1 << (high - low + 1)) - 1) with shift and width modulo 32: a field of all 32
// bits reads 0.
TEST(ScriptOpsMemberVarsTest, BitFieldsOfEveryWidth)
{
    const uint32_t word = 0xA5C3F00Fu;
    MemberRun run;
    run.Set(0, 5, MakeIntValue(int32_t(word)));
    std::string source;
    std::vector<int32_t> expected;
    int32_t id = 100;
    // Low bit 0 meets high bits 0, 3 and so on up to 30, so the loop never reaches the full 32-bit
    // field.
    for (int32_t low = 0; low < 32; low += 5) {
        for (int32_t high = low; high < 32; high += 3) {
            run.fields[id] = { low, high };
            source += Op(843, { 0, 0, id });
            const uint32_t width = uint32_t(high - low + 1) & 31u;
            // For bits 10 to 13 the width is 4 and the mask 15; bits 12 and 13 of the word are
            // set, 10 and 11 clear, which gives 12. The word stays unsigned so that the shift
            // brings in zeros.
            expected.push_back(int32_t((word >> low) & ((1u << width) - 1u)));
            ++id;
        }
    }
    run.fields[id] = { 0, 31 };
    // Selectors 7 here and 2 below read a bit field just as 0 does in the loop.
    source += Op(843, { 0, 7, id });
    expected.push_back(0);
    // The word's top bit is set, and a one-bit field over it reads 1, not -1.
    run.fields[id + 1] = { 31, 31 };
    source += Op(843, { 0, 2, id + 1 });
    expected.push_back(1);
    EXPECT_EQ(run.Run(source), expected);
}

TEST(ScriptOpsMemberVarsTest, ReadsOutsideTheGroupAreScriptErrors)
{
    const struct {
        const char* name;
        std::vector<int32_t> operands;
        bool present;
    } cases[] = {
        { "no group record", { 0, 1, 1 }, false },
        { "member index past the list", { 2, 1, 1 }, true },
        { "negative member index", { -1, 1, 1 }, true },
        { "unknown variable", { 0, 1, 9 }, true },
        { "unknown bit field", { 0, 0, 9 }, true },
        { "coordinate variable", { 0, 1, 4 }, true },
    };
    for (const auto& c : cases) {
        // A new run for each case keeps a cleared present flag from reaching the next one.
        MemberRun run;
        run.group.present = c.present;
        EXPECT_EQ(run.Run(Op(843, { c.operands[0], c.operands[1], c.operands[2] })), std::nullopt) << c.name;
    }
    // No group holder and no definitions at all.
    DefinitionFixture bare(DefinitionFixture::SharedRecords::No);
    ASSERT_TRUE(bare.harness.Add(1, Op(843, { 0, 1, 1 }) + "Return\n"));
    // Checks the status code itself, which MemberRun::Run reduces to nullopt.
    EXPECT_TRUE(bare.harness.Failed(bare.harness.Run(1), ScriptStatusCode::ScriptError));
}

} // namespace
} // namespace hvn
