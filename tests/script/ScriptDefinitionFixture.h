#pragma once
// A definition registry built from in-memory records and a script runner whose environment
// answers it, for the operations that read definitions.

#include "definitions/FakeRecordSource.h"
#include "definitions/TestValueTypes.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"
#include "vars/StatTable.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiln_test {

using namespace hvn;

inline std::vector<uint8_t> U32(uint32_t v)
{
    return { uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v) };
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The registry, the account and the player's client variables, bit variables, stat levels and
// overrides as plain maps (a variable not listed reads 0; a stat not listed is outside the table).
class RegistryEnvironment final : public ScriptEnvironment {
public:
    const ConfigDefinitions* Definitions() const override { return registry; }
    bool IsMemberAccount() const override { return member; }
    int32_t Language() const override { return clientLanguage; }
    int32_t ClientVariableValue(int32_t id) const override { return Find(variables, id, 0); }
    int32_t ClientVariableBits(int32_t id) const override { return Find(variableBits, id, 0); }
    int32_t StatOverrideLevel(int32_t statIndex) const override { return Find(statOverrides, statIndex, -1); }
    int32_t ItemDefaultValue(bool members) const override { return members ? membersDefault : freeDefault; }
    const StatTable* Stats() const override { return &stats; }
    int64_t NowSeconds() const override { return now.value_or(ScriptEnvironment::NowSeconds()); }
    int64_t ClockOffsetMilliseconds() const override { return clockOffset; }
    const ConfigDefinitions* registry = nullptr;
    // The calendar clock when set, else the system's.
    std::optional<int64_t> now;
    int64_t clockOffset = 0;
    bool member = false;
    int32_t clientLanguage = 0;
    std::map<int32_t, int32_t> variables;
    std::map<int32_t, int32_t> variableBits;
    std::map<int32_t, int32_t> statOverrides;
    int32_t membersDefault = 0;
    int32_t freeDefault = 0;
    StatTable stats;

private:
    static int32_t Find(const std::map<int32_t, int32_t>& map, int32_t key, int32_t missing)
    {
        auto it = map.find(key);
        return it != map.end() ? it->second : missing;
    }
};

// Key maps 5 (two sparse entries) and 6 (three dense entries of a table of 10); animation 3 with
// frames of 4 and 7; table 2 with column 1 of two int types and three default tuples, column 2 of
// one int type without defaults, column 0 without types; rows 7 (two tuples in column 1),
// 8 (four values in column 2) and 9 (no values), all of table 2. Ids with group shifts 8 (key
// maps) and 7 (animations) land in group 0, so their file ids are kept apart.
struct DefinitionFixture {
    // Whether the fixture's own records above are in the source. With No the test brings every
    // record and then makes the registry (MakeRegistry, or MakeReady), which sizes its record
    // caches by the archive index it sees when it is made.
    enum class SharedRecords : uint8_t { No, Yes };

    explicit DefinitionFixture(SharedRecords shared = SharedRecords::Yes)
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // The client's own managers for the types read here (animations wait for type 77's).
        const ConfigDefinitions::CreatorTable all = ConfigDefinitions::DefaultCreators();
        for (uint32_t type : { 6u, 8u, 9u, 10u, 11u, 12u, 26u, 35u, 36u, 40u, 41u, 77u, 85u })
            creators[type] = all[type];
        if (shared == SharedRecords::Yes) {
            source.Put(0, 5, Join({ { 6, 0, 2 }, U32(1), U32(10), U32(2), U32(20), { 0 } }));
            source.Put(0, 6, Join({ { 8, 0, 10, 0, 3 }, { 0, 1 }, U32(5), { 0, 4 }, U32(6), { 0, 9 }, U32(7), { 0 } }));
            source.Put(0, 3, { 1, 0, 2, 0, 4, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
            source.Put(40, 2, Join({ { 1, 3, 0x81, 2, 0, 0, 3 }, U32(1), U32(2), U32(3), U32(4), U32(5), U32(6),
                                     { 2, 1, 0, 255, 0 } }));
            source.Put(41, 7, Join({ { 4, 2, 3, 3, 1, 2, 0, 0, 2 }, U32(1), U32(2), U32(3), U32(4), { 255, 0 } }));
            source.Put(41, 8, Join({ { 4, 2, 3, 3, 2, 1, 0, 4 }, U32(1), U32(2), U32(3), U32(4), { 255, 0 } }));
            source.Put(41, 9, { 4, 2, 3, 3, 255, 0 });
        }
        harness.runner.SetEnvironment(&environment);
        if (shared == SharedRecords::Yes)
            MakeRegistry();
    }
    ~DefinitionFixture() { harness.runner.SetEnvironment(nullptr); }

    void MakeRegistry()
    {
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
        environment.registry = registry.get();
    }

    void MakeReady()
    {
        if (!registry)
            MakeRegistry();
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

    // Places a file in one of the file tables the registry's record caches read (archive 24 the
    // first source, 25 the second; group 1 phrases, group 0 menus). Call once the registry is ready.
    void PutRecordFile(uint32_t archive, uint32_t group, uint32_t file, const std::vector<uint8_t>& bytes)
    {
        ConfigDefinitions::FileTable* table = registry->FileTableOf(archive);
        ASSERT_NE(table, nullptr);
        if (table->size() <= group)
            table->resize(group + 1);
        if ((*table)[group].size() <= file)
            (*table)[group].resize(file + 1);
        Vector<uint8_t>& out = (*table)[group][file];
        for (uint8_t b : bytes)
            out.PushBack(b);
    }

    // The texts on the object stack, deepest first.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < harness.state->objectCount; ++i)
            out.emplace_back(harness.state->objectStack[i].value.AsString().CStr());
        return out;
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

inline std::string Op(int opcode, std::initializer_list<int32_t> operands)
{
    std::string out;
    for (int32_t v : operands)
        out += "PushInt " + std::to_string(v) + "\n";
    return out + std::to_string(opcode) + "\n";
}


} // namespace kiln_test
