/*
 * Small scripts are assembled as text, run against components that share one set of skins, and
 * judged by the integers they leave behind or by the script error they raise. The skin cases look
 * up keys through parent skins and work out the outer size of a list from its entry height and the
 * edges of its body sprite. The skins must be linked and handed to the component store before a
 * script runs. The colour cases take their expected values from a Python tool that writes a file,
 * and need the colour table built before the scripts read it.
 */
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "script/components/ComponentOpTestSupport.h"
#include "ui/Skin.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;
using kiln_test::Op;

// Entries are stored under the hash of the name, so the text here has to match what a script
// pushes character for character.
Skin::Entry Key(const char* name, int32_t value) { return { uint32_t(SkinKeyHash(name)), value }; }

// The skins of these tests. 2 lives on 1's values; 7 holds its own body sprite over 4's edges.
SkinRegistry MakeSkins()
{
    // The second constructor argument is the parent's id, with -1 for a skin that has none.
    SkinRegistry skins;
    skins.Add(MakeHeapShared<Skin>(1, -1,
                                   std::vector<Skin::Entry> { Key("list.entryheight", 20), Key("list.body.sprite", 500),
                                                              Key("list.body.sprite.edge.horizontal", 3),
                                                              Key("parent.only", 11) }));
    // Repeats parent.only with 12 where skin 1 has 11, so a lookup that asked the parent first
    // would be noticed.
    skins.Add(MakeHeapShared<Skin>(2, 1, std::vector<Skin::Entry> { Key("own.key", 5), Key("parent.only", 12) }));
    // 256 is 0x100, whose low byte is 0. The list case expects an error for it, just as for a skin
    // with no entry height.
    skins.Add(MakeHeapShared<Skin>(3, -1, std::vector<Skin::Entry> { Key("list.entryheight", 256) }));
    // Edge values count by their low byte: 0x104 adds 4, so a width of 100 becomes 100 + 2 + 4 =
    // 106. The bottom edge is absent and adds nothing, which makes three entries 3 * 10 + 3 = 33
    // high.
    skins.Add(MakeHeapShared<Skin>(4, -1,
                                   std::vector<Skin::Entry> { Key("list.entryheight", 10), Key("list.body.sprite", 7),
                                                              Key("list.body.sprite.edge.left", 2),
                                                              Key("list.body.sprite.edge.top", 3),
                                                              Key("list.body.sprite.edge.right", 0x104) }));
    // The low byte of 0x10c is 12, so four entries come to 48. With no body sprite there are no
    // edges to add.
    skins.Add(MakeHeapShared<Skin>(5, -1, std::vector<Skin::Entry> { Key("list.entryheight", 0x10c) }));
    // The vertical edge counts twice, 2 * 8 + 2 * 5 = 26. Its presence also turns the single edges
    // off: the left edge of 40 leaves the width at 50.
    skins.Add(MakeHeapShared<Skin>(6, -1,
                                   std::vector<Skin::Entry> { Key("list.entryheight", 8), Key("list.body.sprite", 1),
                                                              Key("list.body.sprite.edge.vertical", 5),
                                                              Key("list.body.sprite.edge.left", 40) }));
    skins.Add(MakeHeapShared<Skin>(7, 4, std::vector<Skin::Entry> { Key("list.body.sprite", 9) }));
    skins.Add(MakeHeapShared<Skin>(8, -1, std::vector<Skin::Entry> {}));
    // Link follows the last Add, when the parents that 2 and 7 name by id are all in the registry.
    skins.Link();
    return skins;
}

// The integers are compared in the order they were pushed, and are ignored when an error is
// expected.
struct SkinCase {
    const char* name;
    std::string source;
    std::vector<int32_t> ints;
    bool error = false;
};

std::string HasKey(const char* key, int32_t skin) { return "PushString \"" + std::string(key) + "\"\n" + PushInts({ skin }) + Op(700); }
std::string Value(const char* key, int32_t skin, int32_t fallback)
{
    // The fallback is pushed last. It answers for a key that neither the skin nor its parents
    // hold, but not for a skin that does not exist, which is an error.
    return "PushString \"" + std::string(key) + "\"\n" + PushInts({ skin, fallback }) + Op(90);
}
std::string ListSize(int32_t width, int32_t count, int32_t skin) { return PushInts({ width, count, skin }) + Op(1092); }

// Keys by name with the parent chain, and the outer size of a list drawn with a skin: entry
// height times the count, and the body sprite's edges from the skin that holds the sprite (the
// horizontal and vertical edges with the chain, the four single edges without).
TEST(ComponentSkinOps, KeysValuesAndListSizes)
{
    // clang-format off
    const std::vector<SkinCase> cases = {
        {"own key",                      HasKey("own.key", 2),               {1}},
        {"parent's key",                 HasKey("list.body.sprite", 2),      {1}},
        {"nobody's key",                 HasKey("nobody", 2),                {0}},
        {"no such skin",                 HasKey("own.key", 99),              {}, true},
        {"value",                        Value("own.key", 2, -4),            {5}},
        {"own value over the parent's",  Value("parent.only", 2, -4),        {12}},
        {"the parent's value",           Value("list.entryheight", 2, -4),   {20}},
        {"default",                      Value("nobody", 2, -4),             {-4}},
        {"value of no skin",             Value("nobody", -1, -4),            {}, true},
        {"horizontal edge from parent",  ListSize(100, 3, 2),                {106, 60}},
        {"single edges",                 ListSize(100, 3, 4),                {106, 33}},
        {"no body sprite",               ListSize(100, 4, 5),                {100, 48}},
        {"vertical edge only",           ListSize(50, 2, 6),                 {50, 26}},
        {"single edges not inherited",   ListSize(100, 3, 7),                {100, 30}},
        {"no entries",                   ListSize(100, 0, 1),                {106, 0}},
        {"entry height 256",             ListSize(100, 3, 3),                {}, true},
        {"no entry height",              ListSize(100, 3, 8),                {}, true},
        {"no such skin for a list",      ListSize(100, 3, 99),               {}, true},
        {"key missing",                  PushInts({ 2 }) + Op(700),          {}, true},
        {"list size short",              PushInts({ 3, 1 }) + Op(1092),      {}, true},
    };
    // clang-format on
    const SkinRegistry skins = MakeSkins();
    std::vector<std::string> sources;
    for (const SkinCase& c : cases)
        sources.push_back(c.source + "Return\n");
    // The store is given a pointer to the registry, so the local registry has to outlive this
    // call.
    auto results = RunEach(
        sources, [&](size_t, ComponentFixture& f) { f.store->SetSkins(&skins); }, [](size_t, ComponentFixture&) {});
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].error) {
            // A script that fails has no result worth comparing, so the integers are skipped.
            EXPECT_TRUE(results[i].scriptError);
            continue;
        }
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, cases[i].ints);
    }
}

// 812 reads the palette with the low 16 bits of its operand; the colours are python3's model of
// the palette formula at the same power.
TEST(ComponentSkinOps, HslColoursFollowThePaletteModel)
{
    const std::string path = ScratchPath("hsl.txt");
    int code = 0;
    RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/hsl_reference.py " + path, code);
    ASSERT_EQ(code, 0);
    const float power = 0.7f;
    // The table is built at the power whose lines are picked from the file below; a different
    // power would give other colours for the same index.
    ASSERT_NE(BuildHslToRgbTable(power), nullptr);
    std::istringstream lines(ReadText(path));
    std::remove(path.c_str());
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        float linePower = 0.0f;
        int32_t index = 0;
        std::string rgb;
        fields >> linePower >> index >> rgb;
        // Both sides are floats, so 0.7 read from the text rounds to the same value as the literal
        // and an exact comparison works. Lines for other powers are passed over.
        if (linePower == power && expected.size() < 40)
            expected.push_back({ index, int32_t(std::stoul(rgb, nullptr, 16)) });
    }
    // Guards against a file with too few matching lines, which would let the test pass on next to
    // nothing.
    ASSERT_GE(expected.size(), 20u);
    std::vector<std::string> sources;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Every other case carries bits above the 16 that name the entry.
        const int32_t operand = expected[i].first | (i % 2 == 1 ? int32_t(0x7ff10000) : 0);
        // Every third case also sets the top bit, which makes the operand negative. Case 5 has
        // both changes, so its index arrives under 0xfff1 in the high half and must still give the
        // same colour.
        sources.push_back(PushInts({ i % 3 == 2 ? int32_t(uint32_t(operand) | 0x80000000u) : operand }) + Op(812) +
                          "Return\n");
    }
    auto results = RunEach(sources);
    ASSERT_EQ(results.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_TRUE(results[i].finished);
        EXPECT_EQ(results[i].ints, std::vector<int32_t> { expected[i].second });
    }
}

} // namespace
} // namespace hvn
