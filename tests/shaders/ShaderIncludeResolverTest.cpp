/*
 * Compares what the resolver gives for the embedded shader files with expanded texts and a name
 * manifest read from disk. A file is known by its index alone, so table order, manifest order and
 * the numbers of the expanded files have to agree. The tests share the one object behind
 * Instance(), so text expanded by one test can already be kept there when the next runs.
 */
#include "core/Base64.h"
#include "core/String.h"
#include "gl/DeviceCapabilities.h"
#include "shaders/ShaderIncludeResolver.h"
#include "gl/ShaderLanguage.h"
#include "shaders/ShaderSourceStream.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Binary mode keeps line ends byte for byte, which the exact comparisons need. A file that cannot
// be opened is reported here and the caller carries on with the text it gets.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Expanded(size_t index)
{
    char name[16];
    std::snprintf(name, sizeof(name), "/%03zu.txt", index);
    return ReadFile(std::string(KILN_SHADER_EXPANDED_DIR) + name);
}

// Cuts the manifest at each newline. The last line is expected to end in one too, which puts start
// at text.size() and ends the loop.
std::vector<std::string> ManifestNames()
{
    std::string text = ReadFile(hvn::test::SourceDir() + "/src/shaders/glsl/Manifest.txt");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string DecodeName(const char* base64)
{
    size_t length = std::strlen(base64);
    std::vector<uint8_t> bytes(length);
    size_t n = Base64Codec::Instance().Decode(base64, length, bytes.data(), bytes.size());
    return std::string(bytes.begin(), bytes.begin() + long(n));
}

TEST(ShaderIncludeResolver, EveryFileMatchesThePackersExpansion)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    ASSERT_EQ(resolver.FileCount(), kShaderFileCount);
    for (size_t i = 0; i < kShaderFileCount; ++i)
        EXPECT_EQ(std::string(resolver.Expand(i)), Expanded(i)) << "file " << i;
}

TEST(ShaderIncludeResolver, NamesFollowTheManifestAndBodiesAreZlibBase64)
{
    std::vector<std::string> names = ManifestNames();
    ASSERT_EQ(names.size(), kShaderFileCount);
    ShaderFileTable table = EmbeddedShaderFiles();
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    for (size_t i = 0; i < kShaderFileCount; ++i) {
        EXPECT_EQ(DecodeName(resolver.GetFileName(i)), names[i]);
        // A zlib stream commonly opens with the bytes 0x78 0x9c, and their Base64 form starts with
        // "eJ".
        EXPECT_EQ(std::strncmp(table.entries[i].body, "eJ", 2), 0) << names[i];
    }
    EXPECT_STREQ(resolver.GetFileName(0), "QUxVUGVyZi5mcw==");
    EXPECT_EQ(names[7], "ConversionUtils.inc");
    EXPECT_EQ(names[83], "Shared/TextureAtlasLookup.inc");
    EXPECT_EQ(names[112], "lighting/brdf/VisFunc.inc");
    // One past the last index, a name falls back to entry 0, whereas Expand gives empty text
    // there.
    EXPECT_STREQ(resolver.GetFileName(113), resolver.GetFileName(0));
}

TEST(ShaderIncludeResolver, CommonIsTheFourLineGuardedFile)
{
    const char* text = ShaderIncludeResolver::Instance().Expand(6);
    EXPECT_STREQ(text, "#ifndef SHADER_LIB_COMMON_INC\n#define SHADER_LIB_COMMON_INC\n#define USE_MOD_PACK\n#endif\n");
    EXPECT_EQ(std::strlen(text), 88u);
}

TEST(ShaderIncludeResolver, IncludedTextStandsWhereItsDirectiveStoodAndIsKept)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    const char* ndf = resolver.Expand(111);
    std::string math = resolver.Expand(28);
    ASSERT_FALSE(math.empty());
    // The guard, then MathUtils.inc where its directive stood, then the rest of the line it ended.
    std::string expected = "#ifndef LIGHTING_BRDF_NDF_INC\n#define LIGHTING_BRDF_NDF_INC\n" + math + "\n";
    EXPECT_EQ(std::string(ndf).substr(0, expected.size()), expected);
    // The search starts behind the included text, so the match has to come from the rest of the
    // including file.
    EXPECT_NE(std::string(ndf).find("GGXTrowbridgeReitzNDF", expected.size()), std::string::npos);
    EXPECT_EQ(std::strstr(ndf, "#include"), nullptr);
    // Both sides are const char*, so this compares addresses: the second call has to hand out the
    // same kept text, not an equal copy.
    EXPECT_EQ(resolver.Expand(111), ndf);
}

TEST(ShaderIncludeResolver, EmptyFilesAndIndicesPastTheTableGiveEmptyText)
{
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    // The second round asks again for texts already found empty, so an empty result has to survive
    // a repeated call. size_t(-1) is the largest index, where adding one would wrap to 0.
    for (int round = 0; round < 2; ++round) {
        EXPECT_STREQ(resolver.Expand(59), "");
        EXPECT_STREQ(resolver.Expand(60), "");
        EXPECT_STREQ(resolver.Expand(113), "");
        EXPECT_STREQ(resolver.Expand(size_t(-1)), "");
    }
}

TEST(ShaderIncludeResolver, StageSourceIsTheStagesHeaderThenTheFile)
{
    DeviceCapabilities caps;
    caps.shadingLanguageMajor = 3;
    caps.shadingLanguageMinor = 30;
    ShaderIncludeResolver& resolver = ShaderIncludeResolver::Instance();
    ShaderLanguage language = ShaderLanguage::From(caps);

    struct Case {
        size_t index;
        const char* expectedStage; // nullptr: no stage file
    };
    const Case cases[] = {
        {48, "vertex"},   // SSAO.vs
        {47, "fragment"}, // SSAO.fs
        {6, nullptr},     // Common.inc
        {113, nullptr},   // past the table
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        String source = resolver.GetStageSource(c.index, caps);
        if (!c.expectedStage) {
            EXPECT_TRUE(source.IsEmpty());
            continue;
        }
        ShaderStageType stage = std::strcmp(c.expectedStage, "vertex") == 0 ? ShaderStageType::Vertex : ShaderStageType::Fragment;
        // No separator is allowed between the header and the expansion. The language comes from
        // the same caps, since the header's lines depend on the version.
        EXPECT_EQ(std::string(source.CStr()), MakeGlslHeader(stage, language) + resolver.Expand(c.index));
    }
}

}
}
