#include "shaders/RenderUtilities.h"

#include "gl/DeviceCapabilities.h"
#include "gl/SamplerState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace hvn {
namespace {

TEST(ShadowMapSampler, FilterAndComparisonFollowTheDevice)
{
    struct Case {
        bool shadowSamplers;
        bool depthFiltering;
        uint32_t filter;
        uint32_t compare;
    };
    const Case cases[] = {
        {true, true, 16, 0x203},
        {true, false, 16, 0x203},
        {false, true, 7, 0x200},
        {false, false, 0, 0x200},
    };
    for (const Case& test : cases) {
        DeviceCapabilities caps;
        caps.shadowSamplers = test.shadowSamplers;
        caps.depthTextureFiltering = test.depthFiltering;
        SamplerState state;
        state.SetWrap(SamplerState::kRepeat);
        state.maxAnisotropy = 8.0f;
        SetShadowMapDefaults(state, caps);
        EXPECT_EQ(state.filter, test.filter);
        EXPECT_EQ(state.compareFunc, test.compare);
        EXPECT_EQ(state.wrapS, SamplerState::kClampToEdge);
        EXPECT_EQ(state.wrapR, SamplerState::kClampToEdge);
        EXPECT_EQ(state.maxAnisotropy, 1.0f);
        EXPECT_EQ(state.minLod, 0.0f);
        EXPECT_EQ(state.maxLod, 0.0f);
    }
}

TEST(CubeFaceOrientations, EachFaceIsTheBaseTurnedTwice)
{
    // python3: base normalised from (0.1, 0.2, 0.3, 0.9), then the Hamilton product with each
    // face's two axis-angle rotations.
    const float n = std::sqrt(0.01f + 0.04f + 0.09f + 0.81f);
    const Quaternion base {0.1f / n, 0.2f / n, 0.3f / n, 0.9f / n};
    const std::array<Quaternion, 6> expected {{
        {0.507833f, 0.290191f, -0.798024f, 0.145095f},
        {0.798024f, 0.145095f, 0.507833f, -0.290191f},
        {-0.072548f, 0.580381f, 0.725476f, -0.362738f},
        {0.362738f, -0.725476f, 0.580381f, -0.072548f},
        {0.205196f, -0.102598f, 0.923381f, -0.307794f},
        {0.923381f, 0.307794f, -0.205196f, -0.102598f},
    }};
    const std::array<Quaternion, 6> faces = MakeCubeFaceOrientations(base);
    for (size_t k = 0; k < faces.size(); ++k) {
        EXPECT_NEAR(faces[k].x, expected[k].x, 1e-5f) << "face " << k;
        EXPECT_NEAR(faces[k].y, expected[k].y, 1e-5f) << "face " << k;
        EXPECT_NEAR(faces[k].z, expected[k].z, 1e-5f) << "face " << k;
        EXPECT_NEAR(faces[k].w, expected[k].w, 1e-5f) << "face " << k;
    }
}

TEST(PointerList, AddUniqueSkipsNullDuplicatesAndAFullList)
{
    int a = 0;
    int b = 0;
    int c = 0;
    std::vector<int*> list;
    list.reserve(2);
    AddUnique(list, &a);
    AddUnique(list, static_cast<int*>(nullptr));
    AddUnique(list, &a);
    AddUnique(list, &b);
    AddUnique(list, &c);
    EXPECT_EQ(list, (std::vector<int*> {&a, &b}));
}

struct OwnedRecord {
    uint64_t key;
    std::unique_ptr<int> owned;
};

TEST(SortedRecordVector, InsertKeepsKeysAscendingWhateverTheHint)
{
    SortedRecordVector<OwnedRecord> records;
    for (uint64_t key : {5u, 1u, 3u})
        records.Insert(OwnedRecord {key, std::make_unique<int>(int(key))});
    // A wrong hint (the start, for the largest key) falls back to the search.
    records.Insert(records.begin(), OwnedRecord {9, std::make_unique<int>(9)});
    // A good hint: before 5 and after 3.
    records.Insert(records.begin() + 2, OwnedRecord {4, std::make_unique<int>(4)});
    // An equal key keeps the record present.
    auto kept = records.Insert(OwnedRecord {3, std::make_unique<int>(300)});
    EXPECT_EQ(*kept->owned, 3);
    ASSERT_EQ(records.Size(), 5u);
    const uint64_t keys[] = {1, 3, 4, 5, 9};
    for (size_t i = 0; i < records.Size(); ++i)
        EXPECT_EQ(records[i].key, keys[i]);
}

}
}
