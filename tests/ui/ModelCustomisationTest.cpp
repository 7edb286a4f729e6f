#include "ui/ModelCustomisation.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Growing past the end fills the new slots as empty (-1; scale 1 and zero vectors in a list
// record); a plain record keeps no per-slot extras.
TEST(ModelCustomisation, SetModelSlotGrowsWithEmptySlots)
{
    const Vector3f first { 1.0f, 2.0f, 3.0f };
    const Vector3f second { -4.0f, 0.5f, 9.0f };
    for (bool list : { false, true }) {
        SCOPED_TRACE(list);
        ModelCustomisation record(list);
        record.SetModelSlot(0, 10, 2.0f, first, second);
        record.SetModelSlot(1, 11, 3.0f, first, second);
        record.SetModelSlot(5, 15, 0.25f, first, second);
        record.SetModelSlot(-1, 99, 1.0f, first, second);
        EXPECT_EQ(record.models, (std::vector<int32_t> { 10, 11, -1, -1, -1, 15 }));
        if (!list) {
            EXPECT_TRUE(record.scales.empty());
            EXPECT_TRUE(record.firstVectors.empty());
            continue;
        }
        EXPECT_EQ(record.scales, (std::vector<float> { 2.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0.25f }));
        const std::vector<Vector3f> zero(3);
        EXPECT_EQ(std::vector<Vector3f>(record.firstVectors.begin() + 2, record.firstVectors.begin() + 5), zero);
        EXPECT_EQ(std::vector<Vector3f>(record.secondVectors.begin() + 2, record.secondVectors.begin() + 5), zero);
        EXPECT_EQ(record.firstVectors[5], first);
        EXPECT_EQ(record.secondVectors[0], second);
        // Setting a slot inside the record changes that slot alone.
        record.SetModelSlot(3, 13, 4.0f, second, first);
        EXPECT_EQ(record.models[3], 13);
        EXPECT_EQ(record.scales[3], 4.0f);
        EXPECT_EQ(record.firstVectors[3], second);
        EXPECT_EQ(record.models.size(), 6u);
    }
}

// Consecutive restamps of one kind count up in the upper half with all ones below; the two kinds
// count apart.
TEST(ModelCustomisation, RestampsCountPerKind)
{
    ModelCustomisation plainA(false);
    ModelCustomisation plainB(false);
    ModelCustomisation list(true);
    plainA.Restamp();
    list.Restamp();
    plainB.Restamp();
    const ModelCustomisation* records[] = { &plainA, &plainB, &list };
    for (const ModelCustomisation* r : records)
        EXPECT_EQ(r->stamp & 0xffffffffu, 0xffffffffu);
    EXPECT_EQ((plainB.stamp >> 32), (plainA.stamp >> 32) + 1);
    const uint64_t listBefore = list.stamp >> 32;
    plainA.Restamp();
    list.Restamp();
    EXPECT_EQ(list.stamp >> 32, listBefore + 1);
    EXPECT_EQ(plainA.stamp >> 32, (plainB.stamp >> 32) + 1);
}

} // namespace
} // namespace hvn
