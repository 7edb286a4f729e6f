// A caster box hanging over a ground square under the sun, on llvmpipe: the box is drawn into the
// first cascade's area of a 256-texel sun atlas with the cascade's projection, then the ground is
// drawn from above by the world-model program with sun shadows (looked up in the fragment, not
// resolved beforehand). The ground pixels the box darkens must be exactly those whose ray towards
// the sun meets the box, as an independent ray-box test here works out.
#include "ProgramImageFixture.h"

#include "shaders/ProgramCatalogue.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace hvn {
namespace {

using test::ImageDevice;
using test::kSize;

constexpr int kSunShadowImageAtlas = 256;
// The ground square spans -4..4 in x and z at height 0; the view looks straight down on it.
constexpr float kSunShadowImageGroundHalf = 4.0f;
constexpr std::array<float, 3> kSunShadowImageBoxMin {-1.0f, 1.0f, -0.5f};
constexpr std::array<float, 3> kSunShadowImageBoxMax {0.5f, 2.0f, 1.0f};

using SunShadowImageVec = std::array<float, 3>;

SunShadowImageVec SunShadowImageNormalised(SunShadowImageVec v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

SunShadowImageVec SunShadowImageCross(const SunShadowImageVec& a, const SunShadowImageVec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Towards the sun: low enough that the shadow falls well beside the box's foot.
const SunShadowImageVec kSunShadowImageToSun = SunShadowImageNormalised({0.5f, 1.0f, 0.35f});

// Whether the ray from a ground point towards the sun meets the box (slab test).
bool SunShadowImageRayHitsBox(float x, float z)
{
    const SunShadowImageVec origin {x, 0.0f, z};
    float nearT = 0.0f;
    float farT = 1e9f;
    for (size_t axis = 0; axis < 3; ++axis) {
        const float d = kSunShadowImageToSun[axis];
        if (std::fabs(d) < 1e-9f) {
            if (origin[axis] < kSunShadowImageBoxMin[axis] || origin[axis] > kSunShadowImageBoxMax[axis])
                return false;
            continue;
        }
        float t0 = (kSunShadowImageBoxMin[axis] - origin[axis]) / d;
        float t1 = (kSunShadowImageBoxMax[axis] - origin[axis]) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        nearT = std::max(nearT, t0);
        farT = std::min(farT, t1);
    }
    return nearT <= farT;
}

// The sun's light space: x and y across the sun's rays, z along them (away from the sun).
struct SunShadowImageLight {
    SunShadowImageVec right;
    SunShadowImageVec up;
    SunShadowImageVec along;
};

SunShadowImageLight SunShadowImageLightBasis()
{
    SunShadowImageLight light;
    light.along = {-kSunShadowImageToSun[0], -kSunShadowImageToSun[1], -kSunShadowImageToSun[2]};
    light.right = SunShadowImageNormalised(SunShadowImageCross({0.0f, 0.0f, 1.0f}, light.along));
    light.up = SunShadowImageCross(light.along, light.right);
    return light;
}

// Light clip space: 6 units either side across the rays, 20 along them, depth 0..1 with the world's
// origin at its middle, as the cascade projections map it.
constexpr float kSunShadowImageAcross = 6.0f;
constexpr float kSunShadowImageDepthRange = 20.0f;

// World to the cascade's light clip space (column-major).
std::array<float, 16> SunShadowImageLightClip()
{
    const SunShadowImageLight light = SunShadowImageLightBasis();
    std::array<float, 16> m {};
    for (size_t j = 0; j < 3; ++j) {
        m[j * 4 + 0] = light.right[j] / kSunShadowImageAcross;
        m[j * 4 + 1] = light.up[j] / kSunShadowImageAcross;
        m[j * 4 + 2] = light.along[j] / kSunShadowImageDepthRange;
    }
    m[14] = 0.5f;
    m[15] = 1.0f;
    return m;
}

// World to the atlas: the light clip space placed into cascade 0's area (one texel inside its
// quarter of the atlas), depth left as the projection's 0..1 depth, which is what the casters'
// depth remap makes the atlas store.
std::array<float, 16> SunShadowImageTextureMatrix()
{
    const std::array<float, 16> clip = SunShadowImageLightClip();
    const float a = 0.25f - 1.0f / float(kSunShadowImageAtlas);
    std::array<float, 16> m {};
    for (size_t j = 0; j < 3; ++j) {
        m[j * 4 + 0] = a * clip[j * 4 + 0];
        m[j * 4 + 1] = a * clip[j * 4 + 1];
        m[j * 4 + 2] = clip[j * 4 + 2];
    }
    m[12] = 0.25f;
    m[13] = 0.25f;
    m[14] = clip[14];
    m[15] = 1.0f;
    return m;
}

std::vector<float> SunShadowImageBoxTriangles()
{
    const auto& lo = kSunShadowImageBoxMin;
    const auto& hi = kSunShadowImageBoxMax;
    std::vector<std::array<float, 3>> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    std::vector<float> triangles;
    for (const auto& face : faces) {
        for (int corner : {face[0], face[1], face[2], face[0], face[2], face[3]})
            triangles.insert(triangles.end(), corners[size_t(corner)].begin(), corners[size_t(corner)].end());
    }
    return triangles;
}

class SunShadowImagesTest : public test::ProgramImageFixture {
protected:
    // The atlas with the box drawn into cascade 0's area (viewport one texel inside its tile),
    // everything else at the cleared far depth, on unit 4 with depth comparison. The box goes
    // through the depth remap of the client's caster vertex stages.
    void DrawCasterIntoAtlas()
    {
        GLuint atlas = NewTexture(GL_TEXTURE_2D, 4);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, kSunShadowImageAtlas, kSunShadowImageAtlas);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, atlas, 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, kSunShadowImageAtlas, kSunShadowImageAtlas);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        const std::string vertex = "#version 450 core\nlayout(location = 0) in vec3 aPos;\nuniform mat4 uLightClip;\n"
                                   "void main()\n{\n   gl_Position = uLightClip * vec4(aPos, 1.0);\n"
                                   "   gl_Position.z = (gl_Position.z - 0.5) * 2.0;\n}\n";
        const std::string fragment = "#version 450 core\nvoid main()\n{\n}\n";
        GLuint program = Program(vertex, fragment, {"aPos"});
        const std::array<float, 16> lightClip = SunShadowImageLightClip();
        glUniformMatrix4fv(glGetUniformLocation(program, "uLightClip"), 1, GL_FALSE, lightClip.data());
        const int tile = kSunShadowImageAtlas / 2;
        glViewport(1, 1, tile - 2, tile - 2);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        Attribute(0, 3, SunShadowImageBoxTriangles());
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        glDrawArrays(GL_TRIANGLES, 0, 36);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        glDisable(GL_DEPTH_TEST);
        glDisableVertexAttribArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
    }

    // One cascade reaching 100 deep, its fade from 90 to 100, with the given strength and switch.
    static void SetCascadeUniforms(GLuint program, float strength, float cascadeUsed)
    {
        const float texel = 1.0f / float(kSunShadowImageAtlas);
        glUniform4f(glGetUniformLocation(program, "uCascadeFrustumViewDepths"), 100.0f, 100.0f, 100.0f, 100.0f);
        glUniform4f(glGetUniformLocation(program, "uMappingParams"), texel, 1.0f, strength, 1.0f);
        glUniform4f(glGetUniformLocation(program, "uSunlightFadeAttenParams"), 90.0f, 100.0f, 0.1f, texel);
        glUniform4f(glGetUniformLocation(program, "uCascadeSplitSelectionFlags"), cascadeUsed, 0.0f, 0.0f, 0.0f);
        const std::array<float, 16> texture = SunShadowImageTextureMatrix();
        glUniformMatrix4fv(glGetUniformLocation(program, "uSunlightViewProjTexMatrix"), 1, GL_FALSE, texture.data());
        glUniform4f(glGetUniformLocation(program, "uCascadeMinAtlasExtents"), texel, texel, 0.5f - texel, 0.5f - texel);
        glUniform4f(glGetUniformLocation(program, "uCascadeMaxAtlasExtents"), 0.0f, 0.0f, 0.5f, 0.5f);
        glUniform1i(glGetUniformLocation(program, "uSunlightShadowMap"), 4);
    }

    // The ground square drawn from above by the world-model program with forward sun shadows.
    void DrawGround(float strength, float cascadeUsed, float sunBrightness = 1.0f)
    {
        const std::string lit = "VIEW_TRANSFORMS SUNLIGHT_DIRECT_LIGHTING DIFFUSE_LIGHTING ALBEDO_LIGHTING SUNLIGHT_SHADOWS "
                                "SHADOWS_QUALITY_LOW";
        const ShaderSourceGenerator* vertexGenerator = ProgramCatalogue::Instance().Vertex(0);
        const ShaderSourceGenerator* fragmentGenerator = ProgramCatalogue::Instance().Fragment(0);
        const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
        GLuint program = Program(vertexGenerator->Generate(test::EffectsFromNames("VIEW_TRANSFORMS"), caps),
                                 fragmentGenerator->Generate(test::EffectsFromNames(lit), caps),
                                 {"aVertexPosition_BoneLabel", "aTextureUV", "aVertexNormal_BatchFlags"});
        // Clip = (x / 4, z / 4, y / 10); the camera sits 10 above the ground, so every ground
        // point lies 10 deep in the view.
        float viewProj[16] = {};
        viewProj[0] = 1.0f / kSunShadowImageGroundHalf;
        viewProj[9] = 1.0f / kSunShadowImageGroundHalf;
        viewProj[6] = 0.1f;
        viewProj[15] = 1.0f;
        float view[16] = {};
        view[0] = 1.0f;
        view[9] = 1.0f;
        view[6] = 1.0f;
        view[14] = -10.0f;
        view[15] = 1.0f;
        Identity(program, "uModelMatrix");
        glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjMatrix"), 1, GL_FALSE, viewProj);
        glUniformMatrix4fv(glGetUniformLocation(program, "uViewMatrix"), 1, GL_FALSE, view);
        glUniform3f(glGetUniformLocation(program, "uCameraPosition"), 0.0f, 10.0f, 0.0f);
        glUniform1f(glGetUniformLocation(program, "uVertexScale"), 1.0f);
        glUniform1f(glGetUniformLocation(program, "uAlphaTestThreshold"), 0.0f);
        glUniform3f(glGetUniformLocation(program, "uSunColour"), sunBrightness, sunBrightness, sunBrightness);
        glUniform3f(glGetUniformLocation(program, "uAmbientColour"), 0.0f, 0.0f, 0.0f);
        glUniform3f(glGetUniformLocation(program, "uInvSunDirection"), kSunShadowImageToSun[0], kSunShadowImageToSun[1],
                    kSunShadowImageToSun[2]);
        SetCascadeUniforms(program, strength, cascadeUsed);
        const float h = kSunShadowImageGroundHalf;
        Attribute(0, 4, {-h, 0.0f, -h, 0.0f, h, 0.0f, -h, 0.0f, -h, 0.0f, h, 0.0f, h, 0.0f, h, 0.0f});
        Attribute(2, 4, {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
        DrawStrip(4);
    }
};

// The ground's pixels: those whose every neighbour within the filter's reach agrees with the ray
// test are in full shadow (dimmed by the strength) or fully lit; the border between is not
// judged. A lookup that is missing, reads the wrong tile area or ignores the cascade switch fails.
TEST_F(SunShadowImagesTest, GroundIsDarkExactlyWhereTheBoxBlocksTheSun)
{
    struct Case {
        const char* name;
        float strength;
        float cascadeUsed;
        float shadowedTerm;
    };
    const Case cases[] = {
        {"full strength", 1.0f, 1.0f, 0.0f},
        {"half strength", 0.5f, 1.0f, 0.5f},
        {"cascade not used", 1.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawCasterIntoAtlas();
        ASSERT_FALSE(HasFatalFailure());
        Target(GL_RGBA8);
        DrawGround(c.strength, c.cascadeUsed);
        // Bottom row first: row y holds the ground at z = (y + 0.5) / 8 - 4.
        std::vector<uint8_t> drawn(size_t(kSize * kSize) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
        // Lambert of the up-facing ground under a white sun.
        const float lit = 255.0f * kSunShadowImageToSun[1];
        const float pixelWorld = 2.0f * kSunShadowImageGroundHalf / float(kSize);
        // About two pixels: wider than the 2x2 filter's reach in light space (1.5 texels of 0.095).
        const float margin = 2.0f * pixelWorld;
        int shadowed = 0;
        int open = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const float wx = (float(x) + 0.5f) * pixelWorld - kSunShadowImageGroundHalf;
                const float wz = (float(y) + 0.5f) * pixelWorld - kSunShadowImageGroundHalf;
                int hits = 0;
                for (float dx : {-margin, 0.0f, margin}) {
                    for (float dz : {-margin, 0.0f, margin})
                        hits += SunShadowImageRayHitsBox(wx + dx, wz + dz) ? 1 : 0;
                }
                if (hits != 0 && hits != 9)
                    continue;
                const float expected = hits == 9 ? lit * c.shadowedTerm : lit;
                (hits == 9 ? shadowed : open) += 1;
                const int red = drawn[size_t(y * kSize + x) * 4];
                ASSERT_NEAR(float(red), expected, 2.5f) << "pixel " << x << ", " << y << (hits == 9 ? " behind" : " beside")
                                                         << " the box";
            }
        }
        // The shadow covers a good patch of the ground and most of it stays open.
        EXPECT_GT(shadowed, 100);
        EXPECT_GT(open, 2000);
    }
}


// The deferred resolve rebuilds each pixel's world position from the scene depth and the inverse
// view and projection, and must give the shadow term the forward lookup gives the same ground
// (the sun made bright enough that a lit pixel of the forward image reads exactly its term).
TEST_F(SunShadowImagesTest, DeferredResolveEqualsTheForwardTerm)
{
    DrawCasterIntoAtlas();
    ASSERT_FALSE(HasFatalFailure());
    Target(GL_RGBA8);
    GLuint depth = NewTexture(GL_TEXTURE_2D, 5);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT32F, kSize, kSize);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    DrawGround(1.0f, 1.0f, 1.0f / kSunShadowImageToSun[1]);
    glDisable(GL_DEPTH_TEST);
    std::vector<uint8_t> forward(size_t(kSize * kSize) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, forward.data());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);

    Target(GL_RGBA8);
    const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
    const std::string effects = "VIEW_TRANSFORMS SUNLIGHT_DIRECT_LIGHTING SUNLIGHT_SHADOWS SHADOWS_QUALITY_LOW";
    GLuint program = Program(ProgramCatalogue::Instance().Vertex(23)->Generate(test::EffectsFromNames(effects), caps),
                             ProgramCatalogue::Instance().Fragment(23)->Generate(test::EffectsFromNames(effects), caps),
                             {"aVertexPosition", "aTextureUV"});
    Identity(program, "uCustomProjectionMatrix");
    // The sun's view is the identity, so the screen-to-sun matrix is the inverse view-projection:
    // world (x, y, z) = (4 clip x, 10 clip z, 4 clip y).
    float invViewProj[16] = {};
    invViewProj[0] = kSunShadowImageGroundHalf;
    invViewProj[9] = 10.0f;
    invViewProj[6] = kSunShadowImageGroundHalf;
    invViewProj[15] = 1.0f;
    glUniformMatrix4fv(glGetUniformLocation(program, "uSceneInvProjSunlightViewMatrix"), 1, GL_FALSE, invViewProj);
    Identity(program, "uSunlightViewMatrix");
    // The camera 10 above the origin, its view axis along y.
    float invView[16] = {};
    invView[0] = 1.0f;
    invView[9] = 1.0f;
    invView[6] = 1.0f;
    invView[13] = 10.0f;
    invView[15] = 1.0f;
    glUniformMatrix4fv(glGetUniformLocation(program, "uSceneInvViewMatrix"), 1, GL_FALSE, invView);
    SetCascadeUniforms(program, 1.0f, 1.0f);
    glUniform1i(glGetUniformLocation(program, "uDepthTexture"), 5);
    DrawQuad(3, 1);
    std::vector<uint8_t> deferred(size_t(kSize * kSize) * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, deferred.data());

    int dark = 0;
    for (size_t i = 0; i < size_t(kSize * kSize); ++i) {
        ASSERT_NEAR(int(deferred[i * 4]), int(forward[i * 4]), 1) << "pixel " << i % size_t(kSize) << ", " << i / size_t(kSize);
        dark += deferred[i * 4] < 128 ? 1 : 0;
    }
    // The box's shadow is in both.
    EXPECT_GT(dark, 100);
}

// Particles are tested against the atlas's depths where they would lie in them: their shadow
// vertex stage must hand GL the same depth the model casters' remap does, the cascade projection's
// 0..1 depth. A particle quad facing the light at a known light depth is drawn through the
// client's particle shadow vertex stage and a fragment stage that writes its window depth out.
TEST_F(SunShadowImagesTest, ParticleCastersLieInTheAtlasAtTheProjectionsDepth)
{
    const DeviceCapabilities caps = ImageDevice(test::Device::Desktop);
    const std::string vertex =
        ProgramCatalogue::Instance().Vertex(12)->Generate(test::EffectsFromNames("VIEW_TRANSFORMS"), caps);
    const std::string fragment = "#version 450 core\nout vec4 fragColour;\nvoid main()\n{\n"
                                 "   fragColour = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);\n}\n";
    GLuint program = Program(vertex, fragment,
                             {"aVertexPosition", "aParticleSize", "aVertexColour", "aMaterialSettingsSlotXY_Rotation",
                              "aParticleUV"});
    ASSERT_NE(program, 0u);
    // The light looks down -z with an orthographic projection mapping z = 0..-20 to depth 0..1.
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float viewProj[16] = {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, -0.05f, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewMatrix"), 1, GL_FALSE, view);
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjMatrix"), 1, GL_FALSE, viewProj);
    for (const float lightDepth : {0.3f, 0.75f}) {
        SCOPED_TRACE(lightDepth);
        Target(GL_RGBA32F);
        const float z = -20.0f * lightDepth;
        // One particle of size 2 at the origin's column, its four corners as the batch expands them.
        Attribute(0, 3, {0, 0, z, 0, 0, z, 0, 0, z, 0, 0, z});
        Attribute(1, 2, {2, 2, 2, 2, 2, 2, 2, 2});
        Attribute(2, 4, std::vector<float>(16, 1.0f));
        Attribute(3, 4, {0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 192, 0, 0, 0, 128, 0});
        Attribute(4, 2, {0, 0, 1, 0, 0, 1, 1, 1});
        DrawStrip(4);
        float centre[4] = {};
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_FLOAT, centre);
        EXPECT_NEAR(centre[0], lightDepth, 1e-4f);
    }
}

}
}
