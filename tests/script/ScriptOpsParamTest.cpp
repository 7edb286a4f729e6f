// Definition parameters read by scripts, with the parameter definitions' defaults.

#include "script/ScriptDefinitionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

// Checks the opcodes that read a parameter of a definition by key, and those that read map element
// fields. ParamPutRecords stores hand-encoded records in the fixture's source, MakeReady makes the
// registry usable, and Run executes the reads. A listed key gives the record's own value, and an
// unlisted one the default from the parameter's definition. Ints and texts land on separate
// stacks, so each case carries two expected lists.
std::vector<uint8_t> ParamText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// A tag byte 0, the key in three bytes with the high one first, then the value. Key 1 becomes 0,
// 0, 0, 1; bits of a key above the 24th are dropped.
std::vector<uint8_t> ParamIntParam(uint32_t key, uint32_t value)
{
    return Join({ { 0, uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key) }, U32(value) });
}

// Tag 1 marks a text value, which ends at its zero byte instead of having a fixed size.
std::vector<uint8_t> TextParam(uint32_t key, const std::string& text)
{
    return Join({ { 1, uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key) }, ParamText(text) });
}

// Parameter definitions (type 11, none world-only): 1 int default 5, 2 text default "dflt", 3 long
// default 9, 4 text by value-type id 36 default "idtext". Task 1 lists 1, 2 and 3; animation 4
// lists 1; animation 3 has no list; item 257 lists 1; set 65 (type 26, group shift 5) lists 1;
// location 512 (type 6) and type-9 record 896 list 1; map element 3 (type 36) has every field read
// here and lists 1, map element 4 has none.
void ParamPutRecords(DefinitionFixture& f)
{
    f.source.Put(11, 1, Join({ { 1, 'i', 2 }, U32(5), { 4, 0 } }));
    f.source.Put(11, 2, Join({ { 1, 's', 5 }, ParamText("dflt"), { 4, 0 } }));
    f.source.Put(11, 3, Join({ { 1, 'l', 2 }, U32(9), { 4, 0 } }));
    f.source.Put(11, 4, Join({ { 101, 36, 5 }, ParamText("idtext"), { 4, 0 } }));
    // The byte after 249 is the number of entries and must match the entries joined behind it,
    // here three.
    f.source.Put(35, 1, Join({ { 249, 3 }, ParamIntParam(1, 50), TextParam(2, "own"), ParamIntParam(3, 70), { 0 } }));
    f.source.Put(0, 4, Join({ { 249, 1 }, ParamIntParam(1, 60), { 0 } }));
    // Item 257 is group 1, file 1, as 257 = 1 * 256 + 1.
    f.source.Put(1, 1, Join({ { 2 }, ParamText("Plain"), { 249, 1 }, ParamIntParam(1, 40), { 0 } }));
    f.source.Put(2, 0, Join({ { 249, 1 }, ParamIntParam(1, 61), { 0 } }));
    f.source.Put(7, 0, Join({ { 249, 1 }, ParamIntParam(1, 62), { 0 } }));
    // Values take two bytes, high first, or one: 0, 42 is read back as 42 by opcode 1018, the 2 by
    // 1316, and 0, 77 as 77 by 364.
    f.source.Put(36, 3, Join({ { 1, 0, 42, 3 }, ParamText("Mine"), { 6, 2, 19, 0, 77, 249, 1 }, ParamIntParam(1, 33), { 0 } }));
    f.source.Put(36, 4, { 0 });
    // Set 65 is 2 * 32 + 1, so group 2, file 1. Put takes no record type, so this shares group 2
    // with location 512 and needs a file number of its own.
    f.source.Put(2, 1, Join({ { 249, 1 }, ParamIntParam(1, 8), { 0 } }));
}

TEST(ScriptOpsParamTest, EntriesAndDefaults)
{
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        { "task entries", Op(229, { 1, 1 }) + Op(229, { 1, 2 }), { 50 }, { "own" } },
        { "long parameter read as an int", Op(229, { 1, 3 }), { 70 }, {} },
        { "text type by id, key not listed", Op(229, { 1, 4 }), {}, { "idtext" } },
        { "task without a record", Op(229, { 2, 1 }) + Op(229, { 2, 2 }), { 5 }, { "dflt" } },
        { "missing parameter definition", Op(229, { 1, 9 }), { 0 }, {} },
        { "animation with and without a list", Op(1747, { 4, 1 }) + Op(1747, { 3, 1 }) + Op(1747, { 4, 3 }), { 60, 5, 9 }, {} },
        { "item", Op(768, { 257, 1 }) + Op(768, { 257, 2 }), { 40 }, { "dflt" } },
        { "location and type 9", Op(617, { 512, 1 }) + Op(276, { 896, 1 }), { 61, 62 }, {} },
        { "parameter set", Op(1614, { 65, 1 }), { 8 }, {} },
    };
    // Each case has its own fixture, so the stacks hold only that case's results.
    for (const auto& c : cases) {
        DefinitionFixture f;
        ParamPutRecords(f);
        f.MakeReady();
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

TEST(ScriptOpsParamTest, MapElements)
{
    // A missing element gives -1 for the numbers and an empty text, while its parameters still
    // fall back to the default, 5 for key 1.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        { "fields", Op(364, { 3 }) + Op(1316, { 3 }) + Op(1018, { 3 }) + Op(46, { 3 }), { 77, 2, 42 }, { "Mine" } },
        { "no record", Op(364, { 9 }) + Op(1316, { 9 }) + Op(1018, { 9 }) + Op(46, { 9 }), { -1, -1, -1 }, { "" } },
        { "empty text", Op(46, { 4 }), {}, { "" } },
        { "parameters", Op(1359, { 3, 1 }) + Op(1359, { 9, 1 }) + Op(1359, { 3, 2 }), { 33, 5 }, { "dflt" } },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        ParamPutRecords(f);
        f.MakeReady();
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
    // A parameter definition that does not exist fails the script; so does a registry not ready.
    for (bool ready : { true, false }) {
        DefinitionFixture f;
        ParamPutRecords(f);
        if (ready)
            f.MakeReady();
        // Key 9 has no definition. The unready run uses key 1, which is defined, so the registry's
        // state alone causes that failure.
        ASSERT_TRUE(f.harness.Add(1, Op(1359, { 3, ready ? 9 : 1 }) + "Return\n"));
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << ready;
        // The operands are gone and no result was pushed in their place.
        EXPECT_EQ(f.harness.state->intCount, 0u) << ready;
    }
}

TEST(ScriptOpsParamTest, RegistryNotReadyGivesZero)
{
    DefinitionFixture f;
    ParamPutRecords(f);
    // Parameter 2 is a text, yet its read also pushes the int 0 here; the -1 comes from opcode 364
    // and the one empty text from 46.
    EXPECT_EQ(f.Run(Op(229, { 1, 1 }) + Op(229, { 1, 2 }) + Op(1747, { 4, 1 }) + Op(364, { 3 }) + Op(46, { 3 })),
              (std::vector<int32_t> { 0, 0, 0, -1 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "" }));
    // Reads before the registry is ready must answer without fetching any record from the source.
    EXPECT_TRUE(f.source.fetched.empty());
}

} // namespace
} // namespace hvn
