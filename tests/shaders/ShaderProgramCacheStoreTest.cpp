/*
 * Follows the preload list through its life: SaveAndClear writes the recently used variants to a
 * store, a later cache reads them back, accepts the list or falls back on the built-in one, and
 * replays it record by record. Store requests are answered while PumpAll runs, so the tests pump
 * until the answer is in. A Python tool decodes stored lists and writes good and malformed ones,
 * which checks the stored form from outside the C++ code.
 */
#include "shaders/ShaderProgramCache.h"

#include "ProgramCacheSupport.h"
#include "core/Base64.h"
#include "core/BuildTime.h"
#include "settings/SettingsTestSupport.h"
#include "storage/FileSystemSqlStore.h"
#include "support/TreePaths.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

namespace hvn {
namespace {

using test::Effects;
using test::RecordingBinder;
using test::SmallProgramTexts;

const std::string kTool = hvn::test::SourceDir() + "/tools/preload_list.py";

// getline drops the newlines, and a final newline adds no empty line, so a decoded list gives one
// header line plus one line per record.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", value);
    return text;
}

// Each test works in a subfolder of its own, so a list saved by another test is not read.
// OpenStore uses the current name on every call, so a test can let go of the store and reach the
// same file again later.
class ShaderProgramCacheStoreTest : public test::ProgramCacheFixture {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        ProgramCacheFixture::SetUp();
        m_subfolder = test::UniqueName("programs");
    }

    std::shared_ptr<FileSystemSqlStore> OpenStore()
    {
        return FileSystemSqlStore::Acquire("ShaderCache", FileSystemSqlStore::kCacheFolder, m_subfolder, false);
    }

    // Waits until every request queued on the store before this one has run.
    static bool Settle(FileSystemSqlStore& store)
    {
        // Both callbacks set the flag, because the read is just a marker in the queue: a key that
        // is not there or an error shows just as well that the earlier requests are done.
        bool answered = false;
        store.QueueRead(
            "settle", [&](const std::string&, const std::string&) { answered = true; },
            [&](const std::string&, int, const std::string&) { answered = true; });
        return test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return answered; });
    }

    // The store file's path, with the file made and closed.
    std::string StorePath()
    {
        std::shared_ptr<FileSystemSqlStore> store = OpenStore();
        EXPECT_TRUE(Settle(*store));
        return store->FilePath();
    }

    // Merging the error stream into the output lets a Python failure show up in the compared text.
    static std::string Run(const std::string& arguments)
    {
        return test::RunCommand(std::string("python3 ") + kTool + " " + arguments + " 2>&1");
    }

    std::string m_subfolder;
    // The caches are locals of the tests and hold texts by reference and the binder by pointer; as
    // fixture members these two outlive them.
    SmallProgramTexts texts;
    RecordingBinder binder;
};

// The built-in list of these tests: one record of kind 9 that no stored list has.
String BuiltInText(uint32_t layoutHash)
{
    PreloadRecord record;
    record.kind = 9;
    record.layoutHash = layoutHash;
    // The list carries this build's timestamp, because a list stamped by another build is turned
    // down.
    std::string list = EncodePreloadList(uint64_t(BuildTimestamp()), {record});
    String text;
    Base64Encode(text, list.data(), list.size(), Base64Codec::Instance().StandardAlphabet());
    return text;
}

TEST_F(ShaderProgramCacheStoreTest, SaveAndClearWritesTheVariantsUsedInTheLastTwelveHours)
{
    // Large enough that even the oldest use below lies after zero: 50000 - 43201 is 6799. Whole
    // numbers of this size are exact in a float.
    constexpr float kNow = 50000.0f;
    // Declared outside the block, which ends the test's own hold on the cache and the store before
    // the tool opens the file.
    std::string path;
    {
        ShaderProgramCache cache {std::ref(texts)};
        std::shared_ptr<FileSystemSqlStore> store = OpenStore();
        cache.SetStore(store);
        VertexAttributeSet unregistered;
        unregistered.Assign(PositionTexCoordAttributes.data(), 1);
        struct Use {
            uint32_t kind;
            ShaderEffectSet effects;
            const VertexAttributeSet* layout;
            float secondsAgo;
        };
        // The window is twelve hours, 43200 seconds, with the limit itself still inside: kind 14
        // is kept and kind 15, one second older, is not. Kind 16 is left out although just used,
        // because its layout is the unregistered one.
        const Use uses[] = {
            {13, Effects({0, 4}), &layout, 10.0f},
            {14, Effects({0}), &layout, 43200.0f},
            {15, Effects({}), &layout, 43201.0f},
            {16, Effects({}), &unregistered, 0.0f},
            // Shares kind 13's program (same texts), under a key of its own.
            {13, Effects({0, 70}), &layout, 10.0f},
        };
        for (const Use& use : uses) {
            SharedPtr<CachedProgram> program = cache.GetOrCreate(use.kind, &binder, use.effects, *use.layout, 0, 1);
            ASSERT_TRUE(program);
            program->program.SetLastUsed(kNow - use.secondsAgo);
        }
        cache.SaveAndClear(kNow);
        EXPECT_EQ(cache.EntryCount(), 0u);
        EXPECT_EQ(cache.CreatedCount(), 0);
        // The write is queued on the store; without this wait the tool could read the file before
        // the list is in it.
        ASSERT_TRUE(Settle(*store));
        path = store->FilePath();
    }

    std::vector<std::string> lines = Lines(Run("decode " + path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "header 63 4 " + std::to_string(uint64_t(BuildTimestamp())) + " 3");
    std::vector<std::string> records(lines.begin() + 1, lines.end());
    // The test does not rely on the order of the stored records, so it sorts them first. Effect
    // sets appear as two 64-bit words: {0, 4} gives 0x11 in the first, and effect 70 sets bit 6 of
    // the second, 0x40.
    std::sort(records.begin(), records.end());
    std::string layoutHex = Hex(layout.Hash());
    EXPECT_EQ(records, (std::vector<std::string> {
                           "record 13 0000000000000001 0000000000000040 " + layoutHex + " 10",
                           "record 13 0000000000000011 0000000000000000 " + layoutHex + " 10",
                           "record 14 0000000000000001 0000000000000000 " + layoutHex + " 43200",
                       }));
}

TEST_F(ShaderProgramCacheStoreTest, WithNoQualifyingEntryAnEmptyListIsWrittenAndNotAccepted)
{
    std::string path;
    {
        ShaderProgramCache cache {std::ref(texts)};
        std::shared_ptr<FileSystemSqlStore> store = OpenStore();
        cache.SetStore(store);
        SharedPtr<CachedProgram> old = cache.GetOrCreate(13, &binder, Effects({}), layout, 0, 1);
        old->program.SetLastUsed(0.0f);
        // The one entry is 43201 seconds old, just past the window, so the list is written with a
        // record count of 0.
        cache.SaveAndClear(43201.0f);
        ASSERT_TRUE(Settle(*store));
        path = store->FilePath();
    }
    EXPECT_EQ(Run("decode " + path), "header 63 4 " + std::to_string(uint64_t(BuildTimestamp())) + " 0\n");

    ShaderProgramCache reader {std::ref(texts)};
    reader.SetStore(OpenStore());
    reader.SetBuiltInPreloadText(BuiltInText(layout.Hash()));
    reader.StartPreloadRead();
    // The list turns active once the store has answered, so the store has to be pumped first. Kind
    // 9 then shows that the empty stored list gave way to the built-in one.
    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return reader.PreloadActive(); }));
    ASSERT_EQ(reader.PreloadRecords().size(), 1u);
    EXPECT_EQ(reader.PreloadRecords()[0].kind, 9);
}

TEST_F(ShaderProgramCacheStoreTest, OnlyAWholeListOfThisBuildIsAcceptedOtherwiseTheBuiltInOne)
{
    // The name tells the tool which list to write. Kind 9 comes from the built-in list, so it
    // marks the cases where no stored list was accepted. The valid list keeps kind 25 and the
    // repeated 14: acceptance neither turns down such a kind nor removes duplicates.
    struct Case {
        const char* name;
        std::vector<uint8_t> kinds;  // the records read, by kind
    };
    const Case cases[] = {
        {"valid", {13, 25, 14, 14}},
        {"other-build", {9}},
        {"empty", {9}},
        {"truncated", {9}},
        {"trailing", {9}},
        {"huge-count", {9}},
        // Accepted, with the bits that name no effect dropped.
        {"high-bits", {13}},
        {"missing", {9}},
    };
    for (const Case& test : cases) {
        // A new subfolder for each case keeps the list of the case before from being read.
        m_subfolder = test::UniqueName("lists");
        std::string path = StorePath();
        if (std::string(test.name) != "missing") {
            std::string output = Run("write " + path + " " + std::to_string(uint64_t(BuildTimestamp())) + " "
                                     + Hex(layout.Hash()) + " " + test.name);
            ASSERT_EQ(output, "") << test.name;
        }
        ShaderProgramCache cache {std::ref(texts)};
        cache.SetStore(OpenStore());
        cache.SetBuiltInPreloadText(BuiltInText(layout.Hash()));
        cache.StartPreloadRead();
        ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return cache.PreloadActive(); }))
            << test.name;
        std::vector<uint8_t> kinds;
        for (const PreloadRecord& record : cache.PreloadRecords()) {
            kinds.push_back(record.kind);
            EXPECT_EQ(record.effects.words[1], 0u) << test.name;
        }
        EXPECT_EQ(kinds, test.kinds) << test.name;
    }
}

TEST_F(ShaderProgramCacheStoreTest, WithoutAStoreTheBuiltInListIsUsedAtOnce)
{
    ShaderProgramCache cache {std::ref(texts)};
    cache.StartPreloadRead();
    // The shipped built-in list is empty, which is never accepted.
    EXPECT_FALSE(cache.PreloadActive());
    cache.SetBuiltInPreloadText(BuiltInText(layout.Hash()));
    cache.StartPreloadRead();
    EXPECT_TRUE(cache.PreloadActive());
    // A text that is not Base64 at all decodes to nothing.
    ShaderProgramCache other {std::ref(texts)};
    other.SetBuiltInPreloadText(String("!!!!"));
    EXPECT_FALSE(other.UseBuiltInPreloadList());
}

TEST_F(ShaderProgramCacheStoreTest, TheReplayTakesOneRecordPerFrameAndDatesTheLastUse)
{
    ShaderProgramCache cache {std::ref(texts)};
    cache.SetBlockBinder(&binder);
    auto make = [&](uint8_t kind, ShaderEffectSet effects, uint32_t layoutHash, uint16_t age) {
        PreloadRecord record;
        record.kind = kind;
        record.effects = effects;
        record.layoutHash = layoutHash;
        record.age = age;
        return record;
    };
    // Of the four records just the first and the last can be built: kind 25 yields no program, and
    // 0xDEAD0001 matches no known layout.
    std::string list = EncodePreloadList(uint64_t(BuildTimestamp()),
                                         {make(13, Effects({0, 4}), layout.Hash(), 10), make(25, {}, layout.Hash(), 0),
                                          make(14, Effects({0}), 0xDEAD0001u, 0), make(14, {}, layout.Hash(), 7)});
    ASSERT_TRUE(cache.AcceptPreloadList(reinterpret_cast<const uint8_t*>(list.data()), list.size()));

    const char* expected[] = {"Pre-loading shaders...0%", "Pre-loading shaders...25%", "Pre-loading shaders...50%",
                              "Pre-loading shaders...75%"};
    for (int frame = 0; frame < 4; ++frame) {
        std::string text;
        ASSERT_TRUE(cache.PreloadProgressText(0, text));
        EXPECT_EQ(text, expected[frame]);
        // The argument is the current time, and the last use is set to it less the record's age:
        // 100 - 10 gives 90 and 100 - 7 gives 93 below.
        EXPECT_TRUE(cache.PreloadNextRecord(100.0f));
        EXPECT_EQ(cache.PreloadIndex(), frame + 1);
        // Kind 25 and the unknown format are skipped, and still advance.
        EXPECT_EQ(cache.EntryCount(), frame < 3 ? 1u : 2u);
    }
    std::string text;
    EXPECT_FALSE(cache.PreloadProgressText(0, text));
    EXPECT_FALSE(cache.PreloadNextRecord(100.0f));

    // This finds the replayed entry, so the tag stays at the replay's -1 instead of becoming 3.
    // Two text calls in all mean that the skipped records never asked for texts.
    SharedPtr<CachedProgram> first = cache.GetOrCreate(13, &binder, Effects({0, 4}), layout, 0, 3);
    EXPECT_EQ(first->tag, -1);
    EXPECT_EQ(first->program.LastUsed(), 90.0f);
    EXPECT_EQ(first->ready, 1);
    EXPECT_EQ(cache.GetOrCreate(14, &binder, {}, layout, 0, 3)->program.LastUsed(), 93.0f);
    EXPECT_EQ(texts.calls, 2);
    EXPECT_EQ(binder.Ids(), (std::vector<uint32_t> {0, 4}));
}

TEST_F(ShaderProgramCacheStoreTest, TheLoadingLabelFollowsTheLanguage)
{
    struct Case {
        int32_t language;
        const char* label;
    };
    // Languages 4 and 5 have an empty label, which leaves the percentage alone as the text.
    const Case cases[] = {
        {0, "Pre-loading shaders..."},          {1, "Vorbereitung der Shader..."},
        {2, "Préchargement des nuanceurs..."},  {3, "Pré-carregando sombreadores..."},
        {4, ""},                                {5, ""},
        {6, "Precargando shaders..."},
    };
    ShaderProgramCache cache {std::ref(texts)};
    std::vector<PreloadRecord> records(3);
    std::string list = EncodePreloadList(uint64_t(BuildTimestamp()), records);
    ASSERT_TRUE(cache.AcceptPreloadList(reinterpret_cast<const uint8_t*>(list.data()), list.size()));
    ASSERT_TRUE(cache.PreloadNextRecord(0.0f));
    for (const Case& test : cases) {
        std::string text;
        ASSERT_TRUE(cache.PreloadProgressText(test.language, text));
        // One record of three is done: 100 / 3 in whole percent.
        EXPECT_EQ(text, std::string(test.label) + "33%") << test.language;
    }
}

}
}
