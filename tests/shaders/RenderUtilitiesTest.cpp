/*
 * Checks the small helpers that the rendering code shares, first those that work on plain values
 * and then those that write to a shader program. The sampler, quaternion, pointer list and sorted
 * vector tests need no GL context. The atlas and bone tests run on a fixture that creates a device
 * and a small context, link a program, call the helper and read the uniforms back from GL. Their
 * shaders use each uniform under test, because GL gives no location to one that the linker has
 * dropped.
 */
#include "shaders/RenderUtilities.h"

#include "shaders/AtlasGrid.h"
#include "gl/DeviceCapabilities.h"
#include "gl/DrawStateRecords.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/SamplerState.h"
#include "gl/ShaderProgram.h"

#include <GL/glew.h>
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
    // The comparison follows shadowSamplers alone. Depth filtering changes the filter only when
    // there are no shadow samplers: 7 with it, 0 without, while both rows with shadow samplers
    // expect 16.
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
        // Wrap and anisotropy start at values the defaults must replace, so a helper that left
        // them alone would fail the checks below.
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
    // The squares add up to 0.95, so n is about 0.975 and the division is needed to get a unit
    // quaternion.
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
        // The expected values are rounded to six decimals, hence the tolerance. Signs count here:
        // a negated quaternion describes the same rotation but would fail.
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
    // The reserved capacity is the list's limit. &a and &b fill the two places, the null and the
    // second &a take none, and &c then finds the list full and is dropped instead of making it
    // grow.
    list.reserve(2);
    AddUnique(list, &a);
    AddUnique(list, static_cast<int*>(nullptr));
    AddUnique(list, &a);
    AddUnique(list, &b);
    AddUnique(list, &c);
    EXPECT_EQ(list, (std::vector<int*> {&a, &b}));
}

// The unique_ptr makes the record movable but not copyable, so the test compiles only while
// SortedRecordVector moves its records on insertion.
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
    // The returned iterator leads to the record already present, whose value is 3; the new one
    // with 300 was not stored. That leaves three records from the loop plus keys 9 and 4, five in
    // all.
    EXPECT_EQ(*kept->owned, 3);
    ASSERT_EQ(records.Size(), 5u);
    const uint64_t keys[] = {1, 3, 4, 5, 9};
    for (size_t i = 0; i < records.Size(); ++i)
        EXPECT_EQ(records[i].key, keys[i]);
}

// Gives each test its own device singleton with a 4 x 4 main context, and destroys the singleton
// afterwards so that no GL state passes from one test to the next.
class TextureAtlasBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 4;
        desc.height = 4;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        // A fatal failure here makes googletest skip the test body, so the tests can rely on a
        // current context. TearDown still runs and removes the singleton.
        ASSERT_TRUE(made) << failure;
        device->SetMainContext(std::move(made));
    }

    void TearDown() override { RenderDevice::DestroySingleton(); }

    RenderDevice* device = nullptr;
};

TEST_F(TextureAtlasBindingTest, TheAtlasTexturesAreListedAndItsGeometryReachesTheProgram)
{
    ShaderProgram program("atlas");
    ASSERT_TRUE(program.Init("#version 140\nvoid main() { gl_Position = vec4(0.0); }\n",
                             "#version 140\nuniform sampler2D uTextureAtlas;\nuniform sampler2D uTextureAtlasSettings;\n"
                             "uniform vec4 uAtlasMeta;\nout vec4 c;\n"
                             "void main() { c = uAtlasMeta + texture(uTextureAtlas, vec2(0.0))"
                             " + texture(uTextureAtlasSettings, vec2(0.0)); }\n",
                             nullptr, 0));
    AtlasDescriptor descriptor;
    descriptor.cellSize = 64;
    descriptor.cellsPerSide = 16;
    descriptor.shaderCounts = {5, 3};
    AtlasGrid grid;
    grid.Init(descriptor, true, false);
    PipelineState state;
    // Only the grid is given. The other two pointers stay null, yet both samplers are expected to
    // get an entry below.
    TextureAtlasBinding atlas {&grid, nullptr, nullptr};

    // Either a negative first slot or a missing grid is enough to list nothing. The settings
    // texture is left out too, although its own slot 4 is valid in both calls.
    BindTextureAtlas(state, program, atlas, -1, 4);
    BindTextureAtlas(state, program, TextureAtlasBinding {}, 3, 4);
    EXPECT_EQ(state.textures.Size(), 0u);

    BindTextureAtlas(state, program, atlas, 3, 4);
    ASSERT_EQ(state.textures.Size(), 2u);
    EXPECT_EQ(state.textures[0].slot, 3);
    EXPECT_EQ(state.textures[0].location, glGetUniformLocation(program.Name(), "uTextureAtlas"));
    EXPECT_EQ(state.textures[1].slot, 4);
    EXPECT_EQ(state.textures[1].location, glGetUniformLocation(program.Name(), "uTextureAtlasSettings"));
    // GL answers -1 for a name it does not know, so the equality above would also hold if both
    // sides were -1. This rules that out.
    EXPECT_GE(state.textures[1].location, 0);
    std::array<float, 4> meta {};
    // The third component is the reciprocal of the atlas side in texels: 16 cells of 64 make 1024.
    glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), "uAtlasMeta"), meta.data());
    // With the border flag the second count is the one the shaders get.
    EXPECT_EQ(meta, (std::array<float, 4> {16.0f, 64.0f, 1.0f / 1024.0f, 2.0f}));
}

TEST_F(TextureAtlasBindingTest, BoneArraysComeFromTheModelOrFromTheDefaults)
{
    ShaderProgram program("bones");
    // The index comes from a vertex attribute, so the compiler cannot tell which elements are read
    // and has to keep the arrays. Each bone takes three vec4 rows, so 168 elements hold 56 bones.
    ASSERT_TRUE(program.Init("#version 140\nuniform vec4 uBoneTransforms[168];\nuniform vec4 uLabelDeltas[32];\n"
                             "uniform vec4 uBillboardLabelTransforms[32];\nin float aIndex;\nout vec4 v;\n"
                             "void main() { int i = int(aIndex); v = uBoneTransforms[i] + uLabelDeltas[i] + "
                             "uBillboardLabelTransforms[i]; gl_Position = vec4(0.0); }\n",
                             "#version 140\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n", nullptr, 0));
    // Asks for one array element by its full name, such as "uBoneTransforms[5]", because
    // glGetUniformfv returns a single element and not the whole array.
    auto vec4At = [&](const char* name, int index) {
        std::array<float, 4> value {};
        std::string element = std::string(name) + "[" + std::to_string(index) + "]";
        glGetUniformfv(program.Name(), glGetUniformLocation(program.Name(), element.c_str()), value.data());
        return value;
    };
    // Without model data: identity bones (rows of a 3 x 4 matrix) and zero deltas.
    SetBoneUniforms(nullptr, program);
    EXPECT_EQ(vec4At("uBoneTransforms", 0), (std::array<float, 4> {1, 0, 0, 0}));
    EXPECT_EQ(vec4At("uBoneTransforms", 4), (std::array<float, 4> {0, 1, 0, 0}));
    // Element 167 is 55 * 3 + 2, the third row of the last bone, so the defaults must reach the
    // end of the array. Element 4 above is 1 * 3 + 1, the second row of the second bone.
    EXPECT_EQ(vec4At("uBoneTransforms", 167), (std::array<float, 4> {0, 0, 1, 0}));
    EXPECT_EQ(vec4At("uLabelDeltas", 31), (std::array<float, 4> {0, 0, 0, 0}));

    // A model's own arrays replace the defaults, each for its own count.
    std::vector<float> bones(6 * 4, 2.0f);
    std::vector<float> labels = {0.5f, 0.25f, 0.125f, 1.0f};
    std::vector<float> billboards = {3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f};
    // The counts are in bones and labels, not floats: 2 bones take 2 * 3 * 4 = 24 floats, 1 label
    // delta takes 4 and 2 billboard transforms take 8. A count larger than its array would have
    // the helper read past the end.
    BoneUniformData data {bones.data(), 2, labels.data(), 1, billboards.data(), 2};
    SetBoneUniforms(&data, program);
    // Two bones cover elements 0 to 5, so 5 is the last one replaced and 6 is the first row of the
    // third bone.
    EXPECT_EQ(vec4At("uBoneTransforms", 5), (std::array<float, 4> {2, 2, 2, 2}));
    EXPECT_EQ(vec4At("uBoneTransforms", 6), (std::array<float, 4> {1, 0, 0, 0})) << "the third bone keeps the default";
    EXPECT_EQ(vec4At("uLabelDeltas", 0), (std::array<float, 4> {0.5f, 0.25f, 0.125f, 1.0f}));
    EXPECT_EQ(vec4At("uBillboardLabelTransforms", 1), (std::array<float, 4> {7, 8, 9, 10}));
}

}
}
