// The offsets the client writes the two shadow blocks at against the std140 layout the GL
// compiler gives the programs' own declarations of them.

#include "../passes/RendererGlFixture.h"

#include "gl/ShaderProgram.h"
#include "gl/VertexAttributeSet.h"
#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/SunShadowCascades.h"
#include "shaders/ShadowSources.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// Only there to let the program link; the tests query the program and draw nothing.
constexpr const char* kLayoutVertex = "#version 330\n"
                                      "in vec3 aPos;\n"
                                      "void main() { gl_Position = vec4(aPos, 1.0); }\n";

// Wraps the shadow programs' own uniform declarations in a minimal fragment shader. The sum in
// main names the members, so a renamed one stops the compile, and the constant indices 3 and 5 do
// the same if an array drops below four cascades or lights, or six faces.
std::string LayoutFragment(const DeviceCapabilities& caps)
{
    // These macros must precede the declarations that use them, and the version line must come
    // first of all. The block macro is what requests std140; the precision words are defined as
    // nothing.
    std::string s = "#version 330\n"
                    "#define UNIFORM_BUFFER_BEGIN(name) layout (std140) uniform name { \n"
                    "#define UNIFORM_BUFFER_END }; \n"
                    "#define SAMPLER_2D_AUTO_MULTISAMPLE sampler2D\n"
                    "#define highp\n#define mediump\n#define lowp\n";
    s += MakeSunlightShadowUniforms(caps);
    s += MakePointLightShadowUniforms(caps);
    s += "out vec4 fragColour;\n"
         "void main() {\n"
         "   fragColour = uCascadeFrustumViewDepths + uMappingParams + uSunlightFadeAttenParams\n"
         "      + uSunlightProjTexMatScale[3] + uSunlightProjTexMatOffset[3] + uSunlightViewProjTexMatrix[3][1]\n"
         "      + uCascadeWorldBoundingSpheres[3] + uCascadeMinAtlasExtents[3] + uCascadeMaxAtlasExtents[3]\n"
         "      + uCascadeSplitSelectionFlags + vec4(uSunlightShadowsDummy, uLowShadowQualityDepth)\n"
         "      + uPointLightSMConsts[3].EnabledFadeViewParams + uPointLightSMConsts[3].FilterBiasParams\n"
         "      + vec4(uPointLightSMConsts[3].AtlasFaceUVScale, uPointLightSMConsts[3].AtlasFaceUVTexelSize)\n"
         "      + uPointLightSMConsts[3].AtlasFaceUVExtents[5];\n"
         "}\n";
    return s;
}

// Build must run before Offset or BlockSize, since both query the program it makes.
class ShadowBlockLayoutGlTest : public test::RendererGlFixture {
protected:
    // The member's offset in its block; -1 when the program has no such member.
    GLint Offset(const char* name)
    {
        // GL reports an unknown name by writing GL_INVALID_INDEX, not by raising an error, so the
        // result is tested before it is used for the second query.
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(program->Name(), 1, &name, &index);
        if (index == GL_INVALID_INDEX)
            return -1;
        GLint offset = -1;
        glGetActiveUniformsiv(program->Name(), 1, &index, GL_UNIFORM_OFFSET, &offset);
        return offset;
    }

    GLint BlockSize(const char* name)
    {
        const GLuint index = glGetUniformBlockIndex(program->Name(), name);
        // A block the program does not have leaves the size at -1, which no expected size equals.
        GLint size = -1;
        if (index != GL_INVALID_INDEX)
            glGetActiveUniformBlockiv(program->Name(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        return size;
    }

    // Returns void because ASSERT_TRUE can only be used in a function that does.
    void Build()
    {
        // Filled once, on the first call, and shared by the later ones.
        static const std::array<VertexAttributeDesc, 1> attributes = [] {
            std::array<VertexAttributeDesc, 1> made;
            made[0].Init("aPos", 2, 0, 0, 0);
            return made;
        }();
        DeviceCapabilities caps = device->Caps();
        caps.shadowSamplers = true;
        program = std::make_unique<ShaderProgram>("shadow-blocks");
        const std::string fragment = LayoutFragment(caps);
        ASSERT_TRUE(program->Init(kLayoutVertex, fragment.c_str(), attributes.data(), 1));
    }

    std::unique_ptr<ShaderProgram> program;
};

TEST_F(ShadowBlockLayoutGlTest, SunlightShadowsMembersSitWhereTheClientWritesThem)
{
    Build();
    ASSERT_NE(program, nullptr);
    using B = SunlightShadowsBlock;
    EXPECT_EQ(BlockSize("SunlightShadows"), GLint(B::kSize));
    // GL lists an array under the name of its first element, so "[0]" asks for the place where the
    // whole array starts.
    const struct {
        const char* name;
        size_t offset;
    } members[] = {
        {"uCascadeFrustumViewDepths", B::kCascadeFrustumViewDepthsOffset},
        {"uMappingParams", B::kMappingParamsOffset},
        {"uSunlightFadeAttenParams", B::kFadeAttenParamsOffset},
        {"uSunlightProjTexMatScale[0]", B::kProjTexMatScaleOffset},
        {"uSunlightProjTexMatOffset[0]", B::kProjTexMatOffsetOffset},
        {"uSunlightViewProjTexMatrix[0]", B::kViewProjTexMatrixOffset},
        {"uCascadeWorldBoundingSpheres[0]", B::kWorldBoundingSpheresOffset},
        {"uCascadeMinAtlasExtents[0]", B::kMinAtlasExtentsOffset},
        {"uCascadeMaxAtlasExtents[0]", B::kMaxAtlasExtentsOffset},
        {"uCascadeSplitSelectionFlags", B::kSplitSelectionFlagsOffset},
        {"uLowShadowQualityDepth", B::kLowShadowQualityDepthOffset},
    };
    for (const auto& m : members)
        EXPECT_EQ(Offset(m.name), GLint(m.offset)) << m.name;
    // The literal pins the layout itself: moving the constant and the shader member together would
    // still fail here. 652 is 40 * 16 + 12, the last four bytes of a 16-byte slot, where std140
    // lets a float follow a vec3 directly.
    EXPECT_EQ(Offset("uLowShadowQualityDepth"), 652);
}

TEST_F(ShadowBlockLayoutGlTest, PointLightShadowsEntriesAre144BytesApart)
{
    Build();
    ASSERT_NE(program, nullptr);
    using B = PointLightShadowsBlock;
    EXPECT_EQ(BlockSize("PointLightShadows"), GLint(B::kSize));
    // An entry holds two vec4 (32 bytes), two vec2 (16) and six vec4 of face extents (96), 144 in
    // all. That is a multiple of 16, so std140 adds no padding between entries, and entry 3 starts
    // at 432.
    for (size_t entry = 0; entry < B::kEntries; ++entry) {
        // Members of an array of structs are listed separately for each element, so every entry is
        // asked for by its full name and the stride is checked, not assumed.
        const std::string prefix = "uPointLightSMConsts[" + std::to_string(entry) + "].";
        const GLint base = GLint(entry * B::kEntrySize);
        // The joined string is a temporary that lives until the end of the whole expression, so
        // its pointer holds during the call.
        EXPECT_EQ(Offset((prefix + "EnabledFadeViewParams").c_str()), base + GLint(B::kEnabledFadeViewParamsOffset));
        EXPECT_EQ(Offset((prefix + "FilterBiasParams").c_str()), base + GLint(B::kFilterBiasParamsOffset));
        EXPECT_EQ(Offset((prefix + "AtlasFaceUVScale").c_str()), base + GLint(B::kFaceUVScaleOffset));
        EXPECT_EQ(Offset((prefix + "AtlasFaceUVTexelSize").c_str()), base + GLint(B::kFaceUVTexelSizeOffset));
        EXPECT_EQ(Offset((prefix + "AtlasFaceUVExtents[0]").c_str()), base + GLint(B::kFaceUVExtentsOffset));
    }
}

} // namespace
} // namespace hvn
