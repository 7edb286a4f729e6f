/*
 * Recomputes the hashes stored in the shader input tables and the vertex attribute lists, and
 * checks the order and fields of their entries. An input key is hashed from the characters of its
 * name alone, while an attribute descriptor's hash also mixes in its fields, so two descriptors
 * can differ by the usage index. The expected values are built up step by step in the loops here
 * and compared with the stored ones.
 */
#include "shaders/ShaderInputNames.h"
#include "gl/VertexAttributeLists.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hvn {
namespace {

TEST(ShaderInputNames, EveryHashIsTheFnv1OfTheWholeName)
{
    struct Case {
        const char* name;
        uint64_t hash;
    };
    // Offset basis, then multiply by 16777619 and XOR each byte.
    const Case cases[] = {{"", 0x811c9dc5u}, {"a", 0x050c5d7eu}, {"sTexture", 0x4fabe665u}};
    // For "a", 0x811c9dc5 times 16777619 leaves 0x050c5d1f in 32 bits, and XOR with 0x61 gives
    // 0x050c5d7e.
    for (const Case& test : cases)
        EXPECT_EQ(MakeUniformKey(test.name).hash, test.hash) << test.name;

    for (const auto* table : {&WellKnownShaderInputs[0], &PostProcessNames[0]}) {
        // The loop has just a pointer to the first entry, so the table is told by its address to
        // pick the matching count.
        const size_t count = table == &PostProcessNames[0] ? kPostProcessNameCount : kWellKnownShaderInputCount;
        for (size_t i = 0; i < count; ++i) {
            uint32_t hash = 0x811c9dc5u;
            for (const char* c = table[i].key.name; *c; ++c)
                hash = (hash * 16777619u) ^ uint8_t(*c);
            EXPECT_EQ(table[i].key.hash, hash) << table[i].key.name;
        }
    }
}

TEST(ShaderInputNames, UniformsComeFirstThenAttributes)
{
    for (size_t i = 0; i < kWellKnownShaderInputCount; ++i) {
        const ShaderInputName& entry = WellKnownShaderInputs[i];
        const char prefix = entry.key.name[0];
        if (i < kWellKnownUniformCount) {
            EXPECT_TRUE(prefix == 'u' || prefix == 's') << entry.key.name;
            EXPECT_EQ(entry.usage, ShaderInputName::kUsageOther) << entry.key.name;
            EXPECT_EQ(entry.normalised, 0) << entry.key.name;
        } else {
            EXPECT_EQ(prefix, 'a') << entry.key.name;
        }
    }
    // One name, two formats: the entries share the key and differ in the format.
    const ShaderInputName* vec3 = nullptr;
    const ShaderInputName* vec4 = nullptr;
    for (const ShaderInputName& entry : WellKnownShaderInputs) {
        // Format 2 goes to one pointer and any other format to the other, so the assertion below
        // fails unless both entries are present. A lookup by hash alone cannot tell them apart.
        if (std::strcmp(entry.key.name, "uZBufferParams") == 0)
            (entry.format == 2 ? vec3 : vec4) = &entry;
    }
    ASSERT_TRUE(vec3 && vec4);
    EXPECT_EQ(vec3->key.hash, vec4->key.hash);
    EXPECT_EQ(vec4->format, 3u);

    // An enumerator out of step with its table entry would show up here as another name or format.
    const ShaderInputName& scene = PostProcessInput(PostProcessName::SceneHDRTex);
    EXPECT_STREQ(scene.key.name, "sSceneHDRTex");
    EXPECT_EQ(scene.key.hash, MakeUniformKey("sSceneHDRTex").hash);
    EXPECT_STREQ(PostProcessInput(PostProcessName::FocusTex).key.name, "sFocusTex");
    EXPECT_EQ(PostProcessInput(PostProcessName::FxaaQualityRcpFrame).format, 1u);
}

// The Boost-style mix on 32 bits, wrapping on overflow. With seed 0x9e3779b9 and value 0 the sum
// is 0x53a3c667, and XOR with the seed gives 0xcd94bfde.
uint32_t Combine(uint32_t seed, uint32_t value)
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

TEST(VertexAttributeLists, DescriptorHashesCoverTheNameAndEveryField)
{
    VertexAttributeDesc empty;
    empty.Init("", 0, 0, 0, 0);
    // The seed after combining the hash of an empty name.
    EXPECT_EQ(Combine(0x9e3779b9u, 0), 0xcd94bfdeu);
    // The empty name enters this mix as 0, not as the 0x811c9dc5 that an empty uniform key has.
    uint32_t expected = 0xcd94bfdeu;
    for (uint32_t field : {0u, 0u, 0u, 0u})
        expected = Combine(expected, field);
    EXPECT_EQ(empty.hash, expected);

    // The same fields give the same hash; the usage index alone tells the sets apart.
    EXPECT_EQ(PositionTexCoordAttributes[1].hash, EnvironmentQuadAttributes[1].hash);
    EXPECT_NE(FourTextureAttributes[1].hash, FourTextureAttributes[2].hash);
    // Init on the same values has to reach the table's hash, so the hash may depend on nothing but
    // the name and the fields.
    VertexAttributeDesc again;
    again.Init("aTexCoord1", 1, 0, 5, 1);
    EXPECT_EQ(again.hash, FourTextureAttributes[2].hash);

    struct Case {
        const VertexAttributeDesc& desc;
        const char* name;
        uint32_t format;
        uint32_t usage;
        uint32_t usageIndex;
    };
    const Case cases[] = {
        {CascadeMeshAttributes[1], "aCascadeIndex", 17, 14, 0},
        {CascadeMeshAttributes[2], "aDummy0", 17, 15, 0},
        {PositionColourAttributes[1], "aColour", 3, 10, 0},
        {PositionTexCoordColourAttributes[2], "aColour", 3, 10, 0},
        {FourTextureAttributes[4], "aTexCoord3", 1, 5, 3},
        {FourTextureAttributes[5], "aTexBlendWeights", 3, 14, 0},
    };
    for (const Case& test : cases) {
        EXPECT_STREQ(test.desc.name, test.name);
        EXPECT_EQ(test.desc.format, test.format) << test.name;
        EXPECT_EQ(test.desc.usage, test.usage) << test.name;
        EXPECT_EQ(test.desc.usageIndex, test.usageIndex) << test.name;
        EXPECT_EQ(test.desc.stream, 0u) << test.name;
    }
}

}
}
