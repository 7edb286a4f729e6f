// Console and chat output, sprite codes, the item name search and the lookup index rows as
// scripts reach them.

#include "script/ScriptDefinitionFixture.h"

#include "definitions/ItemDefinition.h"
#include "script/ScriptDefinitionFetch.h"
#include "script/LookupIndexCache.h"
#include "vars/ChatMessages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

// The text goes between the quotes as it stands, with no escaping, so it must not hold a quote or
// a line break.
std::string PushText(const std::string& text) { return "PushString \"" + text + "\"\n"; }

// One call to the chat log, flattened so that whole logs compare with a single EXPECT_EQ.
struct ChatLine {
    int32_t type;
    int32_t extra;
    // The three name arguments joined without a separator; an empty value therefore proves that
    // all three were empty.
    std::string names;
    std::string text;
    bool operator==(const ChatLine&) const = default;
};

// Keeps the lines in call order, copied into std::string so that they stay readable after the
// script's own strings are gone.
class RecordingChatLog final : public ChatLogSink {
public:
    void AddSimple(int32_t type, int32_t extra, const String& a, const String& b, const String& c,
                   const String& text) override
    {
        lines.push_back({ type, extra, std::string(a.CStr()) + b.CStr() + c.CStr(), text.CStr() });
    }
    std::vector<ChatLine> lines;
};

// A fixture whose console and chat outputs are recorded instead of shown. The callbacks capture
// this, so an OutputRun has to stay where it was built: a copy would still write into the first
// object's vectors.
struct OutputRun {
    OutputRun()
        : fixture(DefinitionFixture::SharedRecords::No)
    {
        ScriptClientState& client = fixture.environment.Client();
        client.consolePrint = [this](int32_t level, const String& text) { printed.emplace_back(level, text.CStr()); };
        client.consoleReplaceInput = [this](const String& text) { inputs.emplace_back(text.CStr()); };
        // Answers the address of a member, so the sink lives as long as the run and nobody has to
        // free it.
        fixture.environment.Social().chatLog = [this]() -> ChatLogSink* { return &chat; };
    }

    DefinitionFixture fixture;
    std::vector<std::pair<int32_t, std::string>> printed;
    std::vector<std::string> inputs;
    RecordingChatLog chat;
};

TEST(ScriptOpsConsoleTest, OutputGoesWhereItsKindSays)
{
    // Op 157 takes a text and two ints, and its first int picks the target. 99 prints at level 1,
    // 96 prints at level 4 and 98 replaces the input line; 4 and 0 go to the chat log as the
    // line's type. The second int reaches the log as extra (8 and -1), while the console callbacks
    // have no argument for it.
    OutputRun run;
    const std::string source = PushText("line") + Op(157, { 99, 5 }) + PushText("bad") + Op(157, { 96, 6 })
        + PushText("typed") + Op(157, { 98, 7 }) + PushText("said") + Op(157, { 4, 8 }) + PushText("<b>")
        + Op(157, { 0, -1 });
    // Both stacks end empty: the op takes its text and both ints and pushes nothing.
    EXPECT_EQ(run.fixture.Run(source), std::vector<int32_t> {});
    EXPECT_TRUE(run.fixture.Texts().empty());
    EXPECT_EQ(run.printed, (std::vector<std::pair<int32_t, std::string>> { { 1, "line" }, { 4, "bad" } }));
    EXPECT_EQ(run.inputs, std::vector<std::string> { "typed" });
    EXPECT_EQ(run.chat.lines, (std::vector<ChatLine> { { 4, 8, "", "said" }, { 0, -1, "", "<b>" } }));
}

TEST(ScriptOpsConsoleTest, OutputWithoutConsoleOrLogStillTakesItsOperands)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // The 3 lies under the operands. Finding it alone afterwards shows that each call popped
    // exactly its own two ints even though there was nowhere to send the text.
    EXPECT_EQ(f.Run("PushInt 3\n" + PushText("a") + Op(157, { 99, 0 }) + PushText("b") + Op(157, { 98, 0 })
                    + PushText("c") + Op(157, { 2, 0 })),
              std::vector<int32_t> { 3 });
    EXPECT_TRUE(f.Texts().empty());
}

TEST(ScriptOpsConsoleTest, SpriteCodesApplyOnlyWhenTriggersExist)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // No trigger words: the text and the stack stay as they were.
    EXPECT_EQ(f.Run(PushText("x") + PushText("hi :)") + "1248\n"), std::vector<int32_t> {});
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "x", "hi :)" }));
    ASSERT_TRUE(f.environment.SpriteCodes().AddWord(":)", 2, 12, 3));
    f.environment.SpriteCodes().RebuildIndex();
    // The cache keeps what it loaded under an id, so the stored script and its cached form both go
    // before a different source is run on the same fixture.
    f.harness.files.files.clear();
    f.harness.cache.Clear();
    EXPECT_EQ(f.Run(PushText("x") + PushText("hi :) <col=ff>:)</col>") + "1248\n"), std::vector<int32_t> {});
    ASSERT_EQ(f.Texts().size(), 2u);
    EXPECT_EQ(f.Texts()[0], "x");
    String expected;
    // The op must give what the sprite code table gives when called directly; 22 is the byte
    // length of the text. This alone would also hold if neither changed anything, which is why the
    // sprite tag is looked for below.
    f.environment.SpriteCodes().Apply(expected, "hi :) <col=ff>:)</col>", 22);
    EXPECT_EQ(f.Texts()[1], expected.CStr());
    EXPECT_NE(f.Texts()[1].find("<sprite=12,3>"), std::string::npos);
}

// Item records: opcode 2 the name, 157 flag E (the flag filter 1 requires), 167 flag J (left out
// of every search), 98 / 122 / 140 the template ids of the first three pairs (derived forms, left
// out).
std::vector<uint8_t> ItemRecord(const std::string& name, std::vector<uint8_t> extra = {})
{
    // Builds the bytes of one record: opcode 2, the name, its terminating zero, the extra opcodes,
    // and a last 0 that ends the record. "Sword" with { 157 } becomes 2, S, w, o, r, d, 0, 157, 0.
    std::vector<uint8_t> out { 2 };
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.push_back(0);
    return out;
}

void PutItem(DefinitionFixture& f, int32_t id, const std::string& name, std::vector<uint8_t> extra = {})
{
    // The id splits into a group (id / 256) and a file within it (the low eight bits). The ids
    // used here stay below 256, so they share group 0; id 256 would start group 1.
    f.source.Put(uint32_t(id) >> 8, uint32_t(id) & 0xff, ItemRecord(name, std::move(extra)));
}

std::vector<std::string> ResultNames(DefinitionFixture& f)
{
    // Reads the runner's current result list in its order. Each entry is dereferenced, so this
    // must not be called once an entry has been emptied.
    std::vector<std::string> names;
    for (const SharedRef<ItemDefinition>& item : f.harness.runner.ItemSearch().items)
        names.emplace_back(item->name.CStr());
    return names;
}

TEST(ScriptOpsItemSearchTest, QueryMatchesLowerCasedNamesOfTheItemsThatTakePart)
{
    // Each left-out item has a name that contains "sword" in some case, so a missing exclusion
    // shows up as an extra result. The queries cover upper case input, a match across a word
    // boundary ("ze s" inside "bronze sword"), the empty query that matches every item taking
    // part, and no match. With the empty query Shield (7) comes before Sword set (6): results
    // follow the names, not the ids.
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    PutItem(f, 0, "Bronze sword", { 157 });
    PutItem(f, 1, "bronze SWORD", { 98, 0, 0 });        // noted form
    PutItem(f, 2, "Sword of bronze", { 157, 167 });     // excluded
    PutItem(f, 3, "Iron sword");                        // no flag E
    PutItem(f, 4, "Sword", { 157, 122, 0, 1 });         // lent form
    PutItem(f, 5, "Swordfish", { 157, 140, 0, 2 });     // bought form
    PutItem(f, 6, "Sword set", { 157 });
    PutItem(f, 7, "Shield", { 157 });
    f.MakeReady();
    const struct {
        const char* query;
        int32_t filter;
        std::vector<std::string> names;
    } cases[] = {
        { "SWORD", 0, { "Bronze sword", "Iron sword", "Sword set" } },
        { "SWORD", 1, { "Bronze sword", "Sword set" } },
        { "ze s", 0, { "Bronze sword" } },
        { "", 1, { "Bronze sword", "Shield", "Sword set" } },
        { "axe", 0, {} },
    };
    for (const auto& c : cases) {
        // A leftover cursor, so that the 0 expected after the search proves the search itself
        // resets it.
        f.harness.runner.ItemSearch().cursor = 9;
        EXPECT_EQ(f.Run(PushText(c.query) + Op(835, { c.filter })), std::vector<int32_t> { int32_t(c.names.size()) })
            << c.query;
        EXPECT_EQ(ResultNames(f), c.names) << c.query;
        EXPECT_EQ(f.harness.runner.ItemSearch().cursor, 0);
        f.harness.files.files.clear();
        f.harness.cache.Clear();
    }
}

// The search's results walked by the cursor ops: ids in the order found, -1 past the end and
// again after it, the reset starting over; an entry that no longer holds its item ends the walk
// and drops the whole list.
TEST(ScriptOpsItemSearchTest, ResultsWalkByCursorAndAnEmptyEntryDropsTheList)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    PutItem(f, 0, "Bronze sword", { 157 });
    PutItem(f, 6, "Sword set", { 157 });
    PutItem(f, 7, "Shield", { 157 });
    f.MakeReady();
    // The count 3 comes first, then five steps of op 299 give 0, 7, 6, -1, -1. Op 1413 pushes
    // nothing, and the step after it gives 0 again.
    EXPECT_EQ(f.Run(PushText("S") + Op(835, { 1 }) + Op(299, {}) + Op(299, {}) + Op(299, {}) + Op(299, {}) + Op(299, {})
                    + Op(1413, {}) + Op(299, {})),
              (std::vector<int32_t> { 3, 0, 7, 6, -1, -1, 0 }));

    ItemSearchResults& results = f.harness.runner.ItemSearch();
    ASSERT_EQ(results.items.size(), 3u);
    // Entry 1 is Shield. The list belongs to the runner and outlives a run, so the next script
    // walks it without searching: the first step gives 0, the second meets the empty entry and
    // gives -1, and the third finds no list.
    results.items[1] = SharedRef<ItemDefinition>();
    f.harness.files.files.clear();
    f.harness.cache.Clear();
    EXPECT_EQ(f.Run(Op(1413, {}) + Op(299, {}) + Op(299, {}) + Op(299, {})), (std::vector<int32_t> { 0, -1, -1 }));
    EXPECT_TRUE(results.items.empty());
    EXPECT_EQ(results.cursor, 0);
}

// Names built from a few letters (so many share prefixes), upper and lower case, and bytes above
// 0x7F: the results come in the order python3's sorted() gives their bytes. 250 matches are
// listed; the 251st empties the list and answers -1.
TEST(ScriptOpsItemSearchTest, ResultsSortByBytesAndOverflowPast250)
{
    // 250 and 251 stand on either side of the limit.
    for (int32_t total : { 250, 251 }) {
        DefinitionFixture f(DefinitionFixture::SharedRecords::No);
        const char* pieces[] = { "a", "B", "ab", "\xE9", "A", "b ", "ba" };
        for (int32_t id = 0; id < total; ++id) {
            std::string name = "x";
            // The id's base 7 digits, lowest first, choose the pieces: id 0 is "x", id 7 is "xaB".
            // Different ids can build the same name, as 51 and 91 both give "xabaB"; the
            // comparison below uses names alone, so the order among equal names does not matter.
            for (int32_t k = id; k > 0; k /= 7)
                name += pieces[k % 7];
            PutItem(f, id, name);
        }
        // Items past the matches, never listed.
        PutItem(f, total, "zzz");
        // The registry is built after the records are in place and before the search needs it.
        f.MakeReady();
        const std::vector<int32_t> count = f.Run(PushText("X") + Op(835, { 0 }));
        if (total == 251) {
            EXPECT_EQ(count, std::vector<int32_t> { -1 });
            EXPECT_TRUE(f.harness.runner.ItemSearch().items.empty());
            continue;
        }
        ASSERT_EQ(count, std::vector<int32_t> { 250 });
        // The names as the client holds them, in id order, sorted by python3.
        std::string input;
        for (int32_t id = 0; id < total; ++id) {
            // Uses the script state that the search run left behind, so it has to come after Run.
            const ItemDefinition* item = FetchDefinition<ItemDefinition>(*f.harness.state, 10, id);
            ASSERT_NE(item, nullptr);
            for (size_t i = 0; i < item->name.Length(); ++i) {
                char hex[3];
                // Hex carries bytes above 0x7F and trailing spaces, as in "xb ", unharmed through
                // the text pipe and Python's strip(). The cast matters where char is signed: 0xE9
                // would widen to ffffffe9 and the three-byte buffer would keep just "ff".
                std::snprintf(hex, sizeof hex, "%02x", uint8_t(item->name.CStr()[i]));
                input += hex;
            }
            input += "\n";
        }
        const std::vector<std::string> sorted = kiln_test::RunPython(
            "import sys\n"
            "names = [bytes.fromhex(line.strip()) for line in sys.stdin]\n"
            "for n in sorted(names):\n"
            "    print(n.hex())\n",
            input);
        ASSERT_EQ(sorted.size(), 250u);
        const std::vector<std::string> got = ResultNames(f);
        ASSERT_EQ(got.size(), 250u);
        for (size_t i = 0; i < got.size(); ++i) {
            std::string hex;
            for (char c : got[i]) {
                char h[3];
                std::snprintf(h, sizeof h, "%02x", uint8_t(c));
                hex += h;
            }
            // Both sides are in hex, so a mismatch prints readable bytes along with its position.
            EXPECT_EQ(hex, sorted[i]) << i;
        }
    }
}

TEST(ScriptOpsItemSearchTest, WithoutRegistryNothingMatches)
{
    DefinitionFixture f(DefinitionFixture::SharedRecords::No);
    // The empty query would match any item taking part, so the 0 comes from the registry not
    // having been made ready. The text operand is still popped.
    EXPECT_EQ(f.Run(PushText("") + Op(835, { 0 })), std::vector<int32_t> { 0 });
    EXPECT_TRUE(f.Texts().empty());
}

// Builds an index from one string per position, with keys as type:key=rows and a semicolon between
// keys. Empty data means that building failed; the expectation records that and the test carries
// on.
std::vector<uint8_t> ConsoleSearchIndexData(const std::vector<std::string>& positions)
{
    std::vector<uint8_t> data = kiln_test::TableIndexData(positions);
    EXPECT_FALSE(data.empty());
    return data;
}

// Hands out a cache that it does not own; the cache has to outlive the runs that use it. Left
// null, it means there is none.
class LookupEnvironment final : public ScriptEnvironment {
public:
    LookupIndexCache* LookupIndexes() const override { return cache; }
    LookupIndexCache* cache = nullptr;
};

TEST(ScriptOpsLookupTest, RowsUnderKeyZeroOfTheFirstColumn)
{
    std::map<int32_t, std::vector<uint8_t>> files;
    // Index 5 has key 0 in two positions, and just the first one's rows 7, 3, 9 may come back, in
    // stored order. Index 6 has key 1 alone and index 7 has a string key, so both are valid but
    // yield no rows.
    files[5] = ConsoleSearchIndexData({ "int:0=7,3,9;1=4", "int:0=1" });
    files[6] = ConsoleSearchIndexData({ "int:1=2" });
    files[7] = ConsoleSearchIndexData({ "string:0=1" });
    files[8] = { 1, 9 };  // cut off
    int requests = 0;
    // The spans point into the vectors in files, which therefore must stay unchanged while the
    // cache reads them. An id that is absent gives an empty span.
    LookupIndexCache cache([&](int32_t id) {
        ++requests;
        auto it = files.find(id);
        return it != files.end() ? std::span<const uint8_t>(it->second) : std::span<const uint8_t>();
    });
    LookupEnvironment environment;
    environment.cache = &cache;
    kiln_test::ScriptHarness h;
    h.runner.SetEnvironment(&environment);
    const struct {
        int32_t id;
        bool error;
        std::vector<int32_t> rows;
    } cases[] = {
        { 5, false, { 7, 3, 9 } },
        { 6, false, {} },
        { 7, false, {} },
        { 5, false, { 7, 3, 9 } },
        { 8, true, {} },
        { 4, true, {} },
    };
    uint32_t scriptId = 1;
    for (const auto& c : cases) {
        // A stale row, cursor and table id are planted before each run, so a successful lookup has
        // to replace all three, even when it finds no rows.
        h.runner.ResultSet() = { { 42 }, 1, 99 };
        ASSERT_TRUE(h.Add(scriptId, Op(1482, { c.id }) + "Return\n"));
        // A new script id for each case keeps the script cache from answering with the previous
        // case's source.
        const ScriptStatus* status = h.Run(scriptId++);
        if (c.error) {
            EXPECT_TRUE(h.Failed(status, ScriptStatusCode::ScriptError)) << c.id;
            continue;
        }
        ASSERT_TRUE(h.Finished(status)) << c.id;
        EXPECT_EQ(h.TopInt(), int32_t(c.rows.size())) << c.id;
        EXPECT_EQ(h.runner.ResultSet().rows, c.rows) << c.id;
        EXPECT_EQ(h.runner.ResultSet().cursor, 0);
        EXPECT_EQ(h.runner.ResultSet().tableId, c.id);
    }
    // Index 5 was built once; the cut-off and the missing files were asked for and not kept.
    EXPECT_EQ(cache.BuildCount(), 3u);
    EXPECT_EQ(cache.Size(), 3u);
    // Ids 5, 6 and 7 are built, 8 and 4 fail, which makes five requests; the second lookup of 5
    // asks for nothing.
    EXPECT_EQ(requests, 5);
    // Detaches the runner from the local environment before either of them goes out of scope.
    h.runner.SetEnvironment(nullptr);
}

TEST(ScriptOpsLookupTest, WithoutCacheIsAScriptError)
{
    // No environment is set here, so there is no cache to ask. Unlike a lookup that finds no rows,
    // this fails the script rather than pushing 0.
    kiln_test::ScriptHarness h;
    ASSERT_TRUE(h.Add(1, Op(1482, { 5 }) + "Return\n"));
    EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError));
}

} // namespace
} // namespace hvn
