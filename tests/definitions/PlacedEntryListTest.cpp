// The cursor over placed map-element entries: which entries a walk answers, when it ends and how
// an entry's position packs.

#include "FakeRecordSource.h"

#include "archive/ArchiveHandle.h"
#include "core/WorldCoord.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/PlacedEntryList.h"
#include "definitions/VariableReader.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

using namespace hvn;

namespace {

// Gives the value as four bytes, highest first: U32(10) becomes 0, 0, 0, 10.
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

// A registry with the client's own manager of map elements (type 36) over in-memory records.
struct DefinitionFixture {
    DefinitionFixture()
    {
        // Each slot gets its own handle, numbered by its slot. The pointers lead into this
        // object's own array, so a fixture must not be copied or moved.
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // The other creator entries stay empty, so map elements are the only type with a creator
        // here.
        creators[36] = ConfigDefinitions::DefaultCreators()[36];
    }
    void MakeRegistry()
    {
        // The registry is given the addresses of the fixture's source and language. The load-task
        // callback adds no tasks.
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }
    void MakeReady()
    {
        // The bound keeps a registry that never finishes loading from hanging the test.
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        // A failed ASSERT returns from this helper only, so the calling test still carries on.
        ASSERT_TRUE(registry->IsReady());
    }

    hvn::test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    ConfigDefinitions::CreatorTable creators {};
    uint32_t language = 0;
    // Declared last so that it is destroyed first, while the source and handles it was built on
    // still exist.
    std::unique_ptr<ConfigDefinitions> registry;
};

// Variables that were never set read as 0, which lies outside the 10..20 range of element 3.
struct PlacedVariables final : VariableReader {
    std::map<int32_t, int32_t> values;
    int32_t VariableValue(int32_t id) override { return values.contains(id) ? values[id] : 0; }
    int32_t VariableBitValue(int32_t) override { return 0; }
};

// Map elements: 1 plain; 2 inactive (opcode 16); 3 shown while variable 5 is in 10..20; no 9.
void PutElements(DefinitionFixture& f)
{
    f.source.Put(36, 1, { 0 });
    f.source.Put(36, 2, { 16, 0 });
    // The bytes 0, 5 name the variable, the two U32 values are the bounds, and the last 0 ends the
    // record.
    f.source.Put(36, 3, Join({ { 9, 0xFF, 0xFF, 0, 5 }, U32(10), U32(20), { 0 } }));
    // The registry is created but not loaded. Tests that need definitions must call MakeReady
    // themselves, and the not-ready test depends on this.
    f.MakeRegistry();
}

PlacedEntry Entry(uint32_t typeId, int32_t level, int32_t x, int32_t z)
{
    PlacedEntry e;
    e.typeId = typeId;
    e.level = level;
    e.x = x;
    e.z = z;
    return e;
}

// The type ids a whole walk answers, from a restart.
std::vector<uint32_t> Walk(PlacedEntryList& list, VariableReader* variables)
{
    std::vector<uint32_t> out;
    // Without the restart, a second walk over the same list would go on from where the last one
    // ended.
    list.Restart();
    // Lists here are far shorter than 20, so a walk that never ends shows up as a wrong result and
    // not as a hang.
    for (int guard = 0; guard < 20; ++guard) {
        const PlacedEntry& e = list.NextResolved(variables);
        if (e.level == -1)
            break;
        out.push_back(e.typeId);
    }
    return out;
}

} // namespace

TEST(PlacedEntryList, WalkAnswersActiveShownElements)
{
    DefinitionFixture f;
    PutElements(f);
    f.MakeReady();
    PlacedEntryList list(f.registry.get());
    // The list mixes an inactive element, one without a record and a conditioned one between two
    // plain ones. With variable 5 at 15 the walk answers 1, 3, 1.
    list.entries = { Entry(2, 0, 0, 0), Entry(1, 0, 1, 1), Entry(9, 0, 2, 2), Entry(3, 0, 3, 3), Entry(1, 2, 4, 4) };

    PlacedVariables vars;
    // The last case keeps the value 15, which would satisfy the condition, so only the null reader
    // can be what hides element 3.
    const struct {
        const char* name;
        VariableReader* variables;
        int32_t value;
        std::vector<uint32_t> answered;
    } cases[] = {
        { "condition fails: skipped in the same call", &vars, 5,  { 1, 1 } },
        { "condition passes",                          &vars, 15, { 1, 3, 1 } },
        { "no variables: conditioned element hidden",  nullptr, 15, { 1, 1 } },
    };
    for (const auto& c : cases) {
        vars.values[5] = c.value;
        EXPECT_EQ(Walk(list, c.variables), c.answered) << c.name;
    }
}

TEST(PlacedEntryList, EndMarkerAndCursor)
{
    DefinitionFixture f;
    PutElements(f);
    f.MakeReady();
    PlacedEntryList empty(f.registry.get());
    const PlacedEntry& end = empty.NextResolved(nullptr);
    // The end is one shared object, so the address is compared as well as the contents.
    EXPECT_EQ(&end, &PlacedEntryList::EndMarker());
    EXPECT_EQ(end.level, -1);
    EXPECT_EQ(end.x, 0);
    // Each call past the end still advances the cursor.
    EXPECT_EQ(empty.cursor, 0);
    (void)empty.NextResolved(nullptr);
    EXPECT_EQ(empty.cursor, 1);

    PlacedEntryList list(f.registry.get());
    list.entries = { Entry(1, 0, 0, 0), Entry(2, 0, 0, 0), Entry(1, 1, 0, 0) };
    EXPECT_EQ(list.NextResolved(nullptr).level, 0);
    // The cursor is the index of the entry just answered.
    EXPECT_EQ(list.cursor, 0);
    EXPECT_EQ(list.NextResolved(nullptr).level, 1);
    // Entry 1 is inactive and is passed over within the same call, so the cursor moves from 0 to
    // 2.
    EXPECT_EQ(list.cursor, 2);
    EXPECT_EQ(list.NextResolved(nullptr).level, -1);
}

TEST(PlacedEntryList, RegistryNotReadyEndsAtOnce)
{
    DefinitionFixture f;
    PutElements(f);
    ASSERT_FALSE(f.registry->IsReady());
    PlacedEntryList list(f.registry.get());
    list.entries = { Entry(1, 0, 0, 0), Entry(1, 1, 0, 0) };
    EXPECT_EQ(list.NextResolved(nullptr).level, -1);
    // Both entries were passed over in the single call, leaving the cursor at the list's size.
    EXPECT_EQ(list.cursor, 2);
}

TEST(PlacedEntryList, PackedPosition)
{
    // Packing needs only the origin and the entry, so the list can do without a registry.
    PlacedEntryList list(nullptr);
    list.originX = 3200;
    list.originZ = 3200;
    const int32_t packed = list.PackedPosition(Entry(1, 1, 5, 7));
    // The origin is added to each coordinate: 3200 + 5 = 3205 and 3200 + 7 = 3207. The level sits
    // from bit 28, x from bit 14 and z at the bottom.
    EXPECT_EQ(packed, 1 << 28 | 3205 << 14 | 3207);
    EXPECT_EQ(WorldCoord::Unpack(packed), (WorldCoord { 1, 3205, 3207 }));
    // 0x3fff is the largest 14-bit x. It fills bits 14 to 27 and must not spill into the level.
    EXPECT_EQ((WorldCoord { 3, 0x3fff, 0 }).Packed(), 3 << 28 | 0x3fff << 14);
}
