// The start-up font loader through the registry's font task over the builder's two font archives:
// the hand-over of the sorted list, the order of the archives, retries of groups still on their
// way, and groups that cannot be had or stay too short.
#include "FontArchiveSource.h"
#include "FontFixtures.h"

#include "support/CountingReportHook.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionData.h"
#include "definitions/LoadTasks.h"
#include "text/FontArchiveLoader.h"
#include "text/FontFace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace hvn::test {
namespace {

struct LoaderFixture {
    LoaderFixture()
        : registry(&source, Handles(), ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {},
                   nullptr, &language)
    {
        for (int32_t id : { 0, 1, 2, 3, 10, 11, 12 })
            source.archives[58].groups[uint32_t(id)] = ReadFontFixture("archive58/" + std::to_string(id) + ".bin");
        for (uint32_t g : { 0u, 1u })
            source.archives[59].groups[g] = ReadFontFixture("archive59/" + std::to_string(g) + ".bin");
        registry.SetFontLoader(&loader);
    }

    std::array<ArchiveHandle*, kRegistryArchiveSlots> Handles()
    {
        metrics.archiveId = 58;
        files.archiveId = 59;
        std::array<ArchiveHandle*, kRegistryArchiveSlots> handles {};
        handles[58] = &metrics;
        handles[59] = &files;
        return handles;
    }

    // Runs the task until it answers true; the number of runs, or -1 after the limit.
    int RunToEnd(int limit = 500)
    {
        for (int run = 1; run <= limit; ++run)
            if (task.Run())
                return run;
        return -1;
    }

    [[nodiscard]] std::vector<int32_t> ListedIds() const
    {
        std::vector<int32_t> ids;
        for (size_t i = 0; i < registry.Fonts().Size(); ++i)
            ids.push_back(registry.Fonts().At(i).id);
        return ids;
    }

    FontArchiveSource source;
    ArchiveHandle metrics;
    ArchiveHandle files;
    uint32_t language = 0;
    ConfigDefinitions registry;
    FontArchiveLoader loader;
    FontLoadTask task { registry, source, metrics };
};

TEST(FontArchiveLoader, LoadsEveryFontAndHandsOverTheSortedList)
{
    LoaderFixture f;
    f.source.archives[58].indexPendingLeft = 2;
    // While an index is on its way nothing is asked and nothing changes.
    EXPECT_FALSE(f.task.Run());
    EXPECT_FALSE(f.task.Run());
    EXPECT_TRUE(f.source.log.empty());
    EXPECT_EQ(f.registry.ItemsTotal(), 0);
    EXPECT_EQ(f.RunToEnd(), 1);

    EXPECT_EQ(f.ListedIds(), (std::vector<int32_t> { 0, 1, 2, 3, 10, 11, 12 }));
    EXPECT_EQ(f.registry.ItemsTotal(), 9);
    EXPECT_EQ(f.registry.ItemsLoaded(), 9);
    EXPECT_EQ(f.loader.DoneCount(), 9);
    for (size_t i = 0; i < f.registry.Fonts().Size(); ++i) {
        const FontFace& face = *f.registry.Fonts().At(i).value;
        SCOPED_TRACE("font " + std::to_string(face.fontId));
        ExpectFaceMatches(face, ExpectedFont(face.fontId), face.fontId == 10 || face.fontId == 1);
    }
    // Every font file before any metric file; each metric group leaves the group cache.
    EXPECT_EQ(f.source.log.front(), "take 59/0");
    EXPECT_EQ(f.source.log[1], "take 59/1");
    EXPECT_EQ(f.source.log[2], "fetch 58/0");
    EXPECT_EQ(std::count_if(f.source.log.begin(), f.source.log.end(),
                            [](const std::string& line) { return line.rfind("erase 58/", 0) == 0; }),
              7);
    // A finished loader answers at once.
    EXPECT_TRUE(f.loader.LoadStep(f.registry, f.source, f.metrics));
}

// A metric group answered Pending is asked again on the (period + 1)-th later call, and the list
// comes only on the call that processed the last group; font files are all there first.
TEST(FontArchiveLoader, PendingGroupsAreRetriedAfterTheirCountdown)
{
    LoaderFixture f;
    f.source.archives[59].pendingLeft[1] = 1;
    f.source.archives[58].pendingLeft[11] = 1;
    const int period = int(DefinitionData(1).Reload());
    const int runs = f.RunToEnd();
    // Font file 1 comes back after period + 1 calls, the metric file after as many more.
    EXPECT_EQ(runs, 1 + 2 * (period + 1));
    const auto firstFetch = std::find(f.source.log.begin(), f.source.log.end(), "fetch 58/0");
    const auto lastTake = std::find(f.source.log.rbegin(), f.source.log.rend(), "take 59/1");
    ASSERT_NE(firstFetch, f.source.log.end());
    EXPECT_LT(lastTake.base() - f.source.log.begin(), firstFetch - f.source.log.begin() + 1);
    EXPECT_EQ(f.ListedIds().size(), 7u);
}

TEST(FontArchiveLoader, GroupsThatCannotBeHadAreSkippedAndLoadingEnds)
{
    LoaderFixture f;
    kiln_test::CountingReportHook reports;
    f.source.archives[58].notFound.insert(3);
    f.source.archives[59].notFound.insert(1);
    f.source.archives[58].groups[7] = { 1 };  // too short to hold a version and flags
    f.source.archives[58].groups[8] = ReadFontFixture("archive58/1.bin");
    f.source.archives[58].groups[8][0] = 7;
    f.source.archives[58].groups[9] = ReadFontFixture("archive58/10.bin");
    f.source.archives[58].groups[9][1] = 1;  // names font file 16777216, which does not exist
    const int runs = f.RunToEnd(2000);
    ASSERT_GT(runs, 1);
    EXPECT_EQ(f.ListedIds(), (std::vector<int32_t> { 0, 1, 2, 7, 8, 9, 10, 11, 12 }));
    auto face = [&](int32_t id) { return *f.registry.Fonts().Find(id); };
    // The mono font's file could not be had: its font has no glyphs; the others are whole.
    EXPECT_EQ(face(12)->metrics['A'], GlyphMetrics {});
    EXPECT_NE(face(10)->metrics['A'].width, 0);
    EXPECT_EQ(face(7)->metrics['A'], GlyphMetrics {});
    EXPECT_EQ(face(8)->version, 7);
    EXPECT_EQ(face(8)->metrics['A'], GlyphMetrics {});
    EXPECT_FALSE(face(9)->outline);
    EXPECT_EQ(f.registry.ItemsLoaded(), f.registry.ItemsTotal());
    // Group 3, file 1, the short file, version 7, and two fonts without their files.
    EXPECT_EQ(reports.reports, 6);
}

TEST(FontArchiveLoader, AMissingFontFileArchiveLeavesOutlineFontsWithoutGlyphs)
{
    LoaderFixture f;
    kiln_test::CountingReportHook reports;
    f.source.archives[59].missing = true;
    EXPECT_EQ(f.RunToEnd(), 1);
    EXPECT_EQ(f.ListedIds().size(), 7u);
    EXPECT_EQ((*f.registry.Fonts().Find(11))->metrics['A'], GlyphMetrics {});
    EXPECT_NE((*f.registry.Fonts().Find(0))->metrics['A'].width, 0);
    EXPECT_EQ(f.registry.ItemsTotal(), 7);
    EXPECT_GE(reports.reports, 1);
}

} // namespace
} // namespace hvn::test
