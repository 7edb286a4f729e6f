// Definition counts read by scripts through a registry built from in-memory records.

#include "definitions/FakeRecordSource.h"
#include "definitions/TestValueTypes.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DataTableDefinition.h"
#include "definitions/KeyMapDefinition.h"
#include "definitions/SequenceDefinition.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

std::vector<uint8_t> U32(uint32_t v)
{
    return { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class RegistryEnvironment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    const ConfigDefinitions* registry = nullptr;
};

// Key maps 5 (two sparse entries) and 6 (three dense entries of a table of 10); animation 3 with
// frames of 4 and 7; table 2 with column 1 of two int types and three default tuples, column 2 of
// one int type without defaults, column 0 without types; rows 7 (two tuples in column 1),
// 8 (four values in column 2) and 9 (no values), all of table 2. Ids with group shifts 8 (key
// maps) and 7 (animations) land in group 0, so their file ids are kept apart.
struct Fixture {
    Fixture()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // The client's own managers for the types read here (animations wait for type 77's).
        const ConfigDefinitions::CreatorTable all = ConfigDefinitions::DefaultCreators();
        for (uint32_t type : { 8u, 12u, 40u, 41u, 77u })
            creators[type] = all[type];
        source.Put(0, 5, Join({ { 6, 0, 2 }, U32(1), U32(10), U32(2), U32(20), { 0 } }));
        source.Put(0, 6, Join({ { 8, 0, 10, 0, 3 }, { 0, 1 }, U32(5), { 0, 4 }, U32(6), { 0, 9 }, U32(7), { 0 } }));
        source.Put(0, 3, { 1, 0, 2, 0, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
        source.Put(40, 2, Join({ { 1, 3, 0x81, 2, 0, 0, 3 }, U32(1), U32(2), U32(3), U32(4), U32(5), U32(6),
                                 { 2, 1, 0, 255, 0 } }));
        source.Put(41, 7, Join({ { 4, 2, 3, 3, 1, 2, 0, 0, 2 }, U32(1), U32(2), U32(3), U32(4), { 255, 0 } }));
        source.Put(41, 8, Join({ { 4, 2, 3, 3, 2, 1, 0, 4 }, U32(1), U32(2), U32(3), U32(4), { 255, 0 } }));
        source.Put(41, 9, { 4, 2, 3, 3, 255, 0 });
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        environment.registry = registry.get();
        harness.runner.SetEnvironment(&environment);
    }
    ~Fixture() { harness.runner.SetEnvironment(nullptr); }

    void MakeReady()
    {
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        ASSERT_TRUE(registry->IsReady()) << uint32_t(registry->GetState());
    }

    // Runs the script and answers the int stack it leaves.
    std::vector<int32_t> Run(const std::string& source)
    {
        EXPECT_TRUE(harness.Add(1, source + "Return\n"));
        EXPECT_TRUE(harness.Finished(harness.Run(1))) << source;
        return { harness.state->intStack.begin(), harness.state->intStack.begin() + harness.state->intCount };
    }

    hvn::test::TestValueTypes types;
    hvn::test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    ConfigDefinitions::CreatorTable creators {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    RegistryEnvironment environment;
    kiln_test::ScriptHarness harness;
};

std::string Op(int opcode, std::initializer_list<int32_t> operands)
{
    std::string out;
    for (int32_t v : operands)
        out += "PushInt " + std::to_string(v) + "\n";
    return out + std::to_string(opcode) + "\n";
}

constexpr int32_t Column(int32_t table, int32_t column) { return table << 12 | column << 4; }

const struct Case {
    const char* name;
    std::string source;
    int32_t ready;
} kCases[] = {
    { "sparse key map", Op(365, { 5 }), 2 },
    { "dense key map counts entries, not slots", Op(365, { 6 }), 3 },
    { "missing key map", Op(365, { 99 }), 0 },
    { "animation sums its frames", Op(1526, { 3 }), 11 },
    { "missing animation", Op(1526, { 4 }), 0 },
    { "row's own tuples", Op(1403, { 7, Column(2, 1) }), 2 },
    { "low bits of the reference ignored", Op(1403, { 7, Column(2, 1) | 0xF }), 2 },
    { "table defaults for a row without values", Op(1403, { 9, Column(2, 1) }), 3 },
    { "one type per tuple", Op(1403, { 8, Column(2, 2) }), 4 },
    { "no values and no defaults", Op(1403, { 9, Column(2, 2) }), 0 },
    { "column without types", Op(1403, { 7, Column(2, 0) }), 0 },
    { "column 200 has no slot", Op(1403, { 7, Column(2, 200) }), 0 },
    { "missing row", Op(1403, { 50, Column(2, 1) }), 0 },
    { "missing table", Op(1403, { 7, Column(9, 1) }), 0 },
};

TEST(ScriptOpsDefinitionTest, CountsFromARegistryThatIsReady)
{
    for (const Case& c : kCases) {
        Fixture f;
        f.MakeReady();
        // The value under the operands shows that exactly the operands were popped.
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), (std::vector<int32_t> { 77, c.ready })) << c.name;
    }
}

TEST(ScriptOpsDefinitionTest, NeutralValuesWithoutAReadyRegistry)
{
    for (const Case& c : kCases) {
        Fixture f;  // never built: not ready
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), (std::vector<int32_t> { 77, 0 })) << c.name;
        EXPECT_TRUE(f.source.fetched.empty()) << c.name;
    }
    kiln_test::ScriptHarness bare;  // the default environment has no registry
    ASSERT_TRUE(bare.Add(1, Op(365, { 5 }) + "Return\n"));
    ASSERT_TRUE(bare.Finished(bare.Run(1)));
    ASSERT_EQ(bare.state->intCount, 1u);
    EXPECT_EQ(bare.state->intStack[0], 0);
}

TEST(ScriptOpsDefinitionTest, MissingOperandsAreScriptErrors)
{
    for (int opcode : { 365, 1526, 1403 }) {
        Fixture f;
        f.MakeReady();
        ASSERT_TRUE(f.harness.Add(1, (opcode == 1403 ? std::string("PushInt 7\n") : std::string()) + std::to_string(opcode) + "\nReturn\n"));
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << opcode;
    }
}

} // namespace
} // namespace hvn
