#include "archive/DownloadRate.h"
#include "archive/PrefetchProgress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace hvn {
namespace {

PrefetchRecord Record(bool enabled, uint64_t size, uint32_t done = 0, uint32_t count = 0)
{
    PrefetchRecord record;
    record.enabled = enabled;
    record.size = size;
    record.groupsDone = done;
    record.groupCount = count;
    return record;
}

float Sum(const std::vector<PrefetchRecord>& records)
{
    float sum = 0.0f;
    for (const PrefetchRecord& record : records)
        sum += record.weight;
    return sum;
}

TEST(PrefetchWeights, EnabledWeightsAddUpToExactlyOne)
{
    // Sizes chosen so that the plain shares do not add to 1 in float arithmetic.
    const std::vector<std::vector<PrefetchRecord>> tables = {
        { Record(true, 3 << 10), Record(true, 3 << 10), Record(true, 3 << 10) },
        { Record(true, 7 << 10), Record(false, 1 << 30), Record(true, 11 << 10), Record(true, 13 << 10) },
        { Record(true, 1000003 << 10), Record(true, 1 << 10), Record(true, 77777 << 10), Record(true, 3 << 10),
          Record(true, 999 << 10), Record(true, 31 << 10), Record(false, 5 << 10) },
        { Record(true, 100), Record(true, 200) }, // under 1 KiB together
        { Record(false, 5000), Record(true, 0) },
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(t);
        std::vector<PrefetchRecord> records = tables[t];
        AssignPrefetchWeights(records);
        EXPECT_EQ(Sum(records), 1.0f);
        for (const PrefetchRecord& record : records) {
            EXPECT_GE(record.weight, 0.0f);
            if (!record.enabled) {
                EXPECT_EQ(record.weight, 0.0f);
            }
        }
    }
}

TEST(PrefetchWeights, SharesFollowWholeKibSizes)
{
    // Each size is cut to whole KiB (1023 bytes to 0, 3 KiB + 1 to 3), the total only after
    // summing the bytes (5120 bytes, 5 KiB): the shares 0, 3/5 and 1/5 leave 1/5 over, which
    // the last record takes.
    std::vector<PrefetchRecord> records = { Record(true, 1023), Record(true, (3 << 10) + 1), Record(true, 1 << 10) };
    AssignPrefetchWeights(records);
    EXPECT_EQ(records[0].weight, 0.0f);
    EXPECT_FLOAT_EQ(records[1].weight, 0.6f);
    EXPECT_FLOAT_EQ(records[2].weight, 0.4f);

    std::vector<PrefetchRecord> none = { Record(false, 1 << 20) };
    AssignPrefetchWeights(none);
    EXPECT_EQ(none[0].weight, 0.0f);
}

TEST(PrefetchPercent, CountingPhaseAndWalk)
{
    std::vector<PrefetchRecord> records = { Record(true, 3 << 10, 0, 10), Record(true, 1 << 10, 0, 4),
                                            Record(false, 8 << 10, 0, 0) };
    AssignPrefetchWeights(records);

    struct Case {
        int32_t state;
        int32_t position;
        size_t archives;
        float percent;
    };
    const Case counting[] = {
        { 0, -1, 3, 0.0f },
        { 1,  0, 3, 10.0f / 3.0f },
        { 1,  2, 3, 10.0f },
        { 0, -1, 0, 10.0f }, // nothing to prefetch
    };
    for (const Case& c : counting) {
        SCOPED_TRACE(c.position);
        EXPECT_FLOAT_EQ(PrefetchPercent(c.state, c.position, c.archives, records), c.percent);
    }

    EXPECT_FLOAT_EQ(PrefetchPercent(2, 0, 3, records), 10.0f);
    records[0].groupsDone = 5;
    EXPECT_FLOAT_EQ(PrefetchPercent(3, 0, 3, records), 10.0f + 90.0f * 0.75f * 0.5f);
    // More groups done than counted never takes an archive past its share.
    records[1].groupsDone = 9;
    EXPECT_FLOAT_EQ(PrefetchPercent(3, 1, 3, records), 10.0f + 90.0f * (0.75f * 0.5f + 0.25f));
    records[0].groupsDone = 10;
    EXPECT_EQ(PrefetchPercent(4, 1, 3, records), 100.0f);
    EXPECT_EQ(PrefetchPercent(2, 0, 0, {}), 10.0f);
}

TEST(PrefetchPercent, DisabledArchivesCountAsDone)
{
    std::vector<PrefetchRecord> records = { Record(true, 1 << 10, 0, 2), Record(false, 1 << 10, 0, 2) };
    AssignPrefetchWeights(records);
    // The disabled archive has weight 0, so an untouched walk stays at 10 %...
    EXPECT_FLOAT_EQ(PrefetchPercent(2, 0, 2, records), 10.0f);
    // ...and a record that is switched off after the weights were given keeps its share as done.
    records[0].enabled = false;
    EXPECT_EQ(PrefetchPercent(2, 0, 2, records), 100.0f);
}

TEST(DownloadRate, RefreshedAtMostEveryWindow)
{
    DownloadRate rate;
    const uint32_t mib = 1u << 20;
    rate.Update(10000, true, 0); // first window: only a sample
    EXPECT_EQ(rate.MibPerSecond(), 0.0f);

    rate.Update(12499, true, 5 * mib); // 2499 ms later: too early, nothing changes
    EXPECT_EQ(rate.MibPerSecond(), 0.0f);
    rate.Update(12500, true, 5 * mib); // 2500 ms: 5 MiB over 2.5 s
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 2.0f);

    rate.Update(14000, true, 50 * mib); // inside the window the rate holds
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 2.0f);
    rate.Update(17500, true, 15 * mib); // 10 MiB over 5 s
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 2.0f);

    rate.Update(20000, false, 20 * mib); // no connection: 0, and the sample stays
    EXPECT_EQ(rate.MibPerSecond(), 0.0f);
    rate.Update(25000, true, 22 * mib); // 7 MiB since the kept sample, over the 5 s since 20000
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 1.4f);
}

TEST(DownloadRate, CounterWrapAndReset)
{
    DownloadRate rate;
    rate.Update(3000, true, 0xFFF00000u); // 1 MiB below the wrap
    rate.Update(5500, true, 0x00400000u); // 5 MiB later, across the wrap
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 2.0f);

    rate.Reset();
    EXPECT_EQ(rate.MibPerSecond(), 0.0f);
    // The first window after a reset only samples: the bytes before it are not counted.
    rate.Update(8000, true, 0x40000000u);
    EXPECT_EQ(rate.MibPerSecond(), 0.0f);
    rate.Update(10500, true, 0x40000000u + (5u << 20));
    EXPECT_FLOAT_EQ(rate.MibPerSecond(), 2.0f);
}

} // namespace
} // namespace hvn
