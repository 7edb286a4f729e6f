// The first pictures through draw states: one small scene drawn through the device layer on a
// deferred context (recorded on the test thread, executed by its render thread) and on a direct
// context, compared pixel for pixel with the same scene drawn by plain GL calls.
#include "support/ReferenceImage.h"

#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/IndexBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/TextureFormat.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

using test::RgbaImage;

// Both targets, the viewport and the readback share this size. The scissor rectangle below reaches
// x 56 and y 52 and the copy lands up to x 48 and y 44, so a size under 56 would cut into the
// scene, and one under 48 would make the plain GL copy fail with an error.
constexpr int32_t kSize = test::kReferenceImageSize;

// Mesa's draw path keeps two small records that LeakSanitizer reports as lost at exit; they
// belong to the driver.
struct LeakCheckPause {
#if defined(__SANITIZE_ADDRESS__)
    // Blocks allocated between the two calls are not reported as leaks. Tying them to a scope
    // makes sure checking resumes on each return path, and the pair may nest.
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#endif
};

// Position (x, y, z) and colour (r, g, b, a) per vertex. Vertices 0 to 5: two triangles drawn
// indexed with the depth test, the nearer one first, so the farther one shows only outside it.
// Vertices 6 to 8: the triangle tinted through "uColour".
constexpr std::array<float, 9 * 7> kColourVertices {
    -0.9f, -0.9f, -0.2f, 0.0f, 1.0f, 0.0f, 1.0f, //
    0.5f,  -0.9f, -0.2f, 0.0f, 0.8f, 0.2f, 1.0f, //
    -0.9f, 0.5f,  -0.2f, 0.1f, 0.6f, 0.0f, 1.0f, //
    -0.5f, -0.5f, 0.5f,  1.0f, 0.0f, 0.0f, 1.0f, //
    0.9f,  -0.5f, 0.5f,  0.9f, 0.1f, 0.3f, 1.0f, //
    -0.5f, 0.9f,  0.5f,  0.7f, 0.0f, 0.5f, 1.0f, //
    0.1f,  0.1f,  0.0f,  1.0f, 1.0f, 1.0f, 1.0f, //
    0.9f,  0.1f,  0.0f,  0.2f, 0.4f, 1.0f, 1.0f, //
    0.1f,  0.9f,  0.0f,  1.0f, 0.8f, 0.6f, 1.0f, //
};
// 16-bit to match GL_UNSIGNED_SHORT in both draw calls. The values 0 to 5 leave vertices 6 to 8
// for the separate non-indexed tint draw.
constexpr std::array<uint16_t, 6> kIndices {0, 1, 2, 3, 4, 5};
// Position and texture coordinate per vertex of the translucent quad, a triangle strip.
constexpr std::array<float, 4 * 5> kQuadVertices {
    -0.6f, -0.6f, 0.0f, 0.0f, 0.0f, //
    0.3f,  -0.6f, 0.0f, 1.0f, 0.0f, //
    -0.6f, 0.3f,  0.0f, 0.0f, 1.0f, //
    0.3f,  0.3f,  0.0f, 1.0f, 1.0f, //
};
// 2 x 2 RGBA texels of differing translucency.
constexpr std::array<uint8_t, 16> kTexels {255, 255, 255, 128, 0, 0, 255, 200, 255, 0, 255, 64, 0, 255, 255, 255};
// Multiplied into the vertex colour: vertex 7 with (0.2, 0.4, 1.0) comes out as (0.1, 0.4, 0.25).
constexpr std::array<float, 4> kTint {0.5f, 1.0f, 0.25f, 1.0f};
constexpr std::array<float, 4> kBackground {0.1f, 0.2f, 0.3f, 1.0f};
constexpr std::array<float, 4> kScissorColour {1.0f, 1.0f, 0.0f, 1.0f};
constexpr std::array<float, 4> kSecondBackground {0.0f, 0.0f, 0.5f, 1.0f};
// x, y, width, height: pixels 40 to 55 across and 40 to 51 up. The copied region covers x 8 to 39,
// so this block never shows in the second image.
constexpr std::array<int32_t, 4> kScissor {40, 40, 16, 12};
// The copy: 32 x 24 pixels from (8, 0) of the scene to (16, 20) of the second target.
constexpr std::array<int32_t, 5> kCopy {16, 20, 8, 32, 24};

// The plain GL shaders pass positions straight to clip space, so the device layer's programs need
// identity matrices to land on the same pixels. The identity is its own transpose, so row or
// column order makes no difference.
constexpr std::array<float, 16> kIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Which object is destroyed after the scene was recorded and before it runs.
enum class Destroyed { Nothing, QuadTexture, TintProgram };

// `scene` is the first target after the last clear; `copy` is the second target, its own
// background with the copied block on top.
struct SceneImages {
    RgbaImage scene;
    RgbaImage copy;
};

// ---------------------------------------------------------------------------------------------
// The reference: plain GL, no class of the device layer.

GLuint CompileRaw(GLenum kind, const char* text)
{
    // The compile status is not read here; a shader that fails to compile makes the link fail,
    // which LinkRaw reports.
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The position of a name in `attributes` becomes its location, which lets the vertex arrays use 0
// and 1 without asking the program. A failed link is recorded as a test failure, but the program
// name is still returned so the caller can go on and delete it.
GLuint LinkRaw(const char* vertex, const char* fragment, const std::vector<const char*>& attributes)
{
    GLuint program = glCreateProgram();
    GLuint stages[2] = {CompileRaw(GL_VERTEX_SHADER, vertex), CompileRaw(GL_FRAGMENT_SHADER, fragment)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    // Bound locations take effect at the next link, so this has to come before glLinkProgram.
    for (size_t i = 0; i < attributes.size(); ++i)
        glBindAttribLocation(program, GLuint(i), attributes[i]);
    glLinkProgram(program);
    // Deleting an attached shader only flags it; it lives until the program that holds it is
    // deleted, so no stage names need to be kept.
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
}

// One program serves both the plain and the tinted triangles: with `uColour` at (1, 1, 1, 1) the
// vertex colour passes through unchanged.
constexpr const char* kRawColourVertex = "#version 150\nin vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                                         "uniform vec4 uColour;\n"
                                         "void main() { gl_Position = vec4(aPos, 1.0); vColour = aColour * uColour; }\n";
constexpr const char* kRawColourFragment =
    "#version 150\nin vec4 vColour;\nout vec4 fragColour;\nvoid main() { fragColour = vColour; }\n";
constexpr const char* kRawUvVertex = "#version 150\nin vec3 aPos;\nin vec2 aTexCoord;\nout vec2 vTexCoord;\n"
                                     "void main() { gl_Position = vec4(aPos, 1.0); vTexCoord = aTexCoord; }\n";
// Level 0 is sampled explicitly, so the result does not depend on derivatives or on mip selection.
constexpr const char* kRawUvFragment = "#version 150\nin vec2 vTexCoord;\nout vec4 fragColour;\n"
                                       "uniform sampler2D sTexture;\n"
                                       "void main() { fragColour = textureLod(sTexture, vTexCoord, 0.0); }\n";

// A `depth` of 0 means no depth attachment. The new framebuffer is left bound, so callers bind the
// one they want before drawing.
GLuint RawTarget(GLuint colour, GLuint depth)
{
    GLuint frameBuffer = 0;
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    if (depth)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    return frameBuffer;
}

// Null `pixels` allocates storage with undefined contents, so a texture used as a target must be
// cleared before it is read. The texture stays bound to the active unit.
GLuint RawTexture(GLsizei width, GLsizei height, const void* pixels, GLint filter)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The default maximum level is far above 0; limiting it to the single level that exists keeps
    // the texture complete whatever filter is used.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return texture;
}

// Runs the same steps in the same order as RecordScene, and a change to one needs the same change
// in the other. `destroyed` leaves out the one draw that depends on the lost object, while the
// clears, the other draws and the copy stay. It needs a current context and makes and deletes its
// own GL objects.
SceneImages DrawRawScene(Destroyed destroyed)
{
    [[maybe_unused]] LeakCheckPause pause;
    GLuint colourProgram = LinkRaw(kRawColourVertex, kRawColourFragment, {"aPos", "aColour"});
    GLuint uvProgram = LinkRaw(kRawUvVertex, kRawUvFragment, {"aPos", "aTexCoord"});
    GLuint sceneColour = RawTexture(kSize, kSize, nullptr, GL_NEAREST);
    GLuint copyColour = RawTexture(kSize, kSize, nullptr, GL_NEAREST);
    GLuint quadTexture = RawTexture(2, 2, kTexels.data(), GL_NEAREST);
    GLuint depth = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
    GLuint scene = RawTarget(sceneColour, depth);
    GLuint copy = RawTarget(copyColour, 0);
    GLuint buffers[3] = {};
    glGenBuffers(3, buffers);
    GLuint vertexArrays[2] = {};
    glGenVertexArrays(2, vertexArrays);
    glBindVertexArray(vertexArrays[0]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof kColourVertices, kColourVertices.data(), GL_STATIC_DRAW);
    // The element buffer binding is stored in the bound vertex array, so this must happen while
    // vertexArrays[0] is bound. The quad's array has none because it is drawn without indices.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // A vertex is 7 floats, so the stride is 7 * 4 = 28 bytes and the colour starts after 3
    // floats, at byte 12.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 28, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 28, reinterpret_cast<const void*>(12));
    glBindVertexArray(vertexArrays[1]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[2]);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadVertices, kQuadVertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Here a vertex is 5 floats, giving a stride of 20 bytes with the texture coordinate at byte
    // 12.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));

    // On a direct main context the device layer has already drawn here, so state is set rather
    // than assumed. A scissor test left on would also limit the clears below.
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, kSize, kSize);
    glBindFramebuffer(GL_FRAMEBUFFER, copy);
    // The copy covers 32 x 24 pixels; this colour gives the rest of the second target a defined
    // value to compare.
    glClearColor(kSecondBackground[0], kSecondBackground[1], kSecondBackground[2], kSecondBackground[3]);
    glClear(GL_COLOR_BUFFER_BIT);

    glBindFramebuffer(GL_FRAMEBUFFER, scene);
    glEnable(GL_DEPTH_TEST);
    // With the default depth range, z maps to z / 2 + 0.5. The nearer triangle at -0.2 stores 0.4
    // and the farther one at 0.5 gives 0.75, which is not less, so it loses where they overlap.
    glDepthFunc(GL_LESS);
    // glClear obeys the depth mask; with writes off the depth clear below would do nothing.
    glDepthMask(GL_TRUE);
    glClearColor(kBackground[0], kBackground[1], kBackground[2], kBackground[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glUseProgram(colourProgram);
    glUniform4f(glGetUniformLocation(colourProgram, "uColour"), 1.0f, 1.0f, 1.0f, 1.0f);
    glBindVertexArray(vertexArrays[0]);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);

    // The quad and the tinted triangle lie at z 0, window depth 0.5, and would be hidden behind
    // the nearer triangle's 0.4 if the test stayed on. They are layered by draw order instead.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    if (destroyed != Destroyed::QuadTexture) {
        glEnable(GL_BLEND);
        // Colour is weighted by source alpha, while alpha is added with factor one. Over the
        // opaque background a texel of alpha 128 gives 128/255 + 1 * (1 - 128/255) = 1, so the
        // target stays opaque.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glUseProgram(uvProgram);
        // The unit and the sampler uniform have to agree: GL_TEXTURE1 goes with the value 1. Unit
        // 1 stays active, so the later bind of the copy's texture goes there as well.
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, quadTexture);
        glUniform1i(glGetUniformLocation(uvProgram, "sTexture"), 1);
        glBindVertexArray(vertexArrays[1]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glDisable(GL_BLEND);
    }
    if (destroyed != Destroyed::TintProgram) {
        glUseProgram(colourProgram);
        glUniform4f(glGetUniformLocation(colourProgram, "uColour"), kTint[0], kTint[1], kTint[2], kTint[3]);
        glBindVertexArray(vertexArrays[0]);
        // Starts at vertex 6 and takes 3, from the same vertex array as the indexed draw; the
        // element buffer in it is ignored by glDrawArrays.
        glDrawArrays(GL_TRIANGLES, 6, 3);
    }

    // The scissor test limits glClear to the rectangle, which makes this a filled block without a
    // draw. It comes before the copy, as in RecordScene.
    glEnable(GL_SCISSOR_TEST);
    glScissor(kScissor[0], kScissor[1], kScissor[2], kScissor[3]);
    glClearColor(kScissorColour[0], kScissorColour[1], kScissorColour[2], kScissorColour[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // The source is the framebuffer bound for reading, still the scene, and the destination is the
    // texture on the active unit. Scene pixel (8, 0) goes to texel (16, 20) and pixel (39, 23) to
    // (47, 43).
    glBindTexture(GL_TEXTURE_2D, copyColour);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, kCopy[0], kCopy[1], kCopy[2], 0, kCopy[3], kCopy[4]);

    SceneImages images;
    // The scene framebuffer is still bound for the first read; the second read needs the copy's
    // framebuffer bound first.
    images.scene = test::ReadFramebufferImage();
    glBindFramebuffer(GL_FRAMEBUFFER, copy);
    images.copy = test::ReadFramebufferImage();
    // A program in use is only flagged when deleted, so the bindings are dropped first and the
    // deletions below take effect at once.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteVertexArrays(2, vertexArrays);
    glDeleteBuffers(3, buffers);
    glDeleteFramebuffers(1, &scene);
    glDeleteFramebuffers(1, &copy);
    glDeleteRenderbuffers(1, &depth);
    GLuint textures[3] = {sceneColour, copyColour, quadTexture};
    glDeleteTextures(3, textures);
    glDeleteProgram(colourProgram);
    glDeleteProgram(uvProgram);
    // GL keeps an error until it is asked for, so this one check at the end covers the calls
    // above.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return images;
}

// ---------------------------------------------------------------------------------------------
// The same scene through the device layer.

const VertexAttributeDesc* ColourAttributes()
{
    // Static storage keeps the returned pointer valid after the call. The array length has to
    // match the count of 2 that SceneObjects::Create passes with it.
    static VertexAttributeDesc descriptors[2];
    descriptors[0].Init("aPos", 2, 0, 0, 0);
    descriptors[1].Init("aColour", 3, 0, 10, 0);
    return descriptors;
}

const VertexAttributeDesc* UvAttributes()
{
    static VertexAttributeDesc descriptors[2];
    descriptors[0].Init("aPos", 2, 0, 0, 0);
    descriptors[1].Init("aTexCoord", 1, 0, 5, 0);
    return descriptors;
}

// Everything the scene uses, made on the test thread (with a context current that shares the
// main context's objects).
struct SceneObjects {
    VertexAttributeSet colourFormat;
    VertexAttributeSet uvFormat;
    GpuBuffer colourVertices;
    IndexBuffer indices;
    GpuBuffer quadVertices;
    // Held by pointer so that a test can destroy the texture after the draw was recorded and put a
    // new one in its place.
    std::unique_ptr<Texture2D> quadTexture = std::make_unique<Texture2D>();
    SharedPtr<FrameBuffer> scene;
    SharedPtr<FrameBuffer> copy;
    // Create makes `colourLayout.indexBuffer` point at the member `indices`, so the struct must
    // keep its address from then on. The fixture holds it on the heap.
    VertexLayout colourLayout;
    VertexLayout quadLayout;
    // Has to filter like the GL_NEAREST texture of the reference. StartDevice creates the
    // predefined states before it constructs this struct, since this initialiser runs at
    // construction.
    SamplerState nearest = PredefinedStates::Sampler(1);

    // Stops at the first object that fails and returns false. The quad texture gets storage
    // without texels; RecordScene uploads them with each scene.
    bool Create()
    {
        colourFormat.Assign(ColourAttributes(), 2);
        uvFormat.Assign(UvAttributes(), 2);
        if (!colourVertices.CreateVertexBuffer(sizeof kColourVertices, kColourVertices.data()) ||
            !indices.Create(sizeof kIndices, kIndices.data(), GL_UNSIGNED_SHORT) ||
            !quadVertices.CreateVertexBuffer(sizeof kQuadVertices, kQuadVertices.data()))
            return false;
        TextureDesc desc;
        desc.width = 2;
        desc.height = 2;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        if (!quadTexture->CreateStorage(desc))
            return false;
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        scene = FrameBuffer::CreateShared();
        copy = FrameBuffer::CreateShared();
        if (!scene || !copy || !scene->Create2D(kSize, kSize, TextureFormatId::kRgba8, 24, 0, options) ||
            !copy->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options))
            return false;
        colourLayout.Init();
        colourLayout.Assign(&colourFormat, &colourVertices);
        // Set by hand after Init and Assign, because the first draw is indexed. The quad's layout
        // needs no index buffer.
        colourLayout.indexBuffer = &indices;
        quadLayout.Init();
        quadLayout.Assign(&uvFormat, &quadVertices);
        return true;
    }
};

// The pipeline points into the predefined state tables instead of copying, so that instance must
// outlive the use of the state. The index pairs follow the reference: 0 and 0 where it draws
// opaque with GL_LESS, 2 and 6 where it blends without depth, 0 and 6 for the opaque tint without
// depth. The returned reference belongs to `state` and lets the caller add textures.
PipelineState& Pipeline(DrawState& state, ShaderProgram* program, int32_t blend, int32_t depthStencil)
{
    PredefinedStates& library = *PredefinedStates::Instance();
    PipelineState& pipeline = state.MutablePipelineState();
    pipeline.program = program;
    pipeline.blend = &library.blendStates[size_t(blend)].state;
    pipeline.depthStencil = &library.depthStencilStates[size_t(depthStencil)].state;
    // Entry 3: filled, no culling.
    pipeline.raster = &library.rasterStates[3].state;
    return pipeline;
}

// Records (or, on the owner thread, draws) the scene. `between` runs after the last draw is
// recorded, before the frame executes.
void RecordScene(RenderContext& context, SceneObjects& objects, const std::function<void()>& between)
{
    PrimitiveProgramSet& programs = *PrimitiveProgramSet::Instance();
    ShaderProgram& colour = programs.Program(0);
    ShaderProgram& tinted = programs.Program(1);
    ShaderProgram& textured = programs.Program(2);
    // None of the three draws may be transformed, since the reference applies no matrices. The
    // values are set for each scene, so a program rebuilt between scenes gets them again.
    for (ShaderProgram* program : {&colour, &tinted, &textured}) {
        program->SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kIdentity.data(), true);
        program->SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kIdentity.data(), true);
    }
    // Pixels recorded from the test thread; the buffer is gone before the frame runs.
    auto texels = std::make_unique<std::array<uint8_t, 16>>(kTexels);
    // Uploading with each scene also fills a texture that a test has just recreated with storage
    // alone.
    objects.quadTexture->UploadRegion(0, 0, 0, 2, 2, TextureFormatId::kRgba8, texels->data());
    texels.reset();

    // Clears the second target directly, without a draw state; the copy at the end overwrites part
    // of it.
    context.ClearColour(objects.copy.Get(), kSecondBackground[0], kSecondBackground[1], kSecondBackground[2],
                        kSecondBackground[3]);

    DrawState triangles;
    triangles.SetVertexLayout(&objects.colourLayout);
    Pipeline(triangles, &colour, 0, 0);
    TargetState& target = triangles.MutableTargetState();
    target.SetFrameBuffer(context, objects.scene.Get());
    target.SetClearColours(&kBackground, 1);
    // These clears belong to applying the state and so come before the indexed draw. No clear
    // depth is given, so the default has to equal the reference's 1.0 for the pictures to match.
    target.clearFlags = kClearColour | kClearDepth;
    context.ApplyDrawState(triangles);
    context.DrawIndexed(GL_TRIANGLES, 6, 0, GL_UNSIGNED_SHORT);

    // A new DrawState takes nothing over from `triangles`, so layout, pipeline and target are set
    // again. Without clear flags the triangles stay underneath.
    DrawState quad;
    quad.SetVertexLayout(&objects.quadLayout);
    PipelineState& quadPipeline = Pipeline(quad, &textured, 2, 6);
    // The location is looked up in the same program the pipeline draws with. The texture goes in
    // as a plain pointer, which does not keep it alive; the destruction test relies on that.
    quadPipeline.AddTexture(0, objects.quadTexture.get(), textured.GetUniformLocation(MakeUniformKey("sTexture")),
                            &objects.nearest);
    quad.MutableTargetState().SetFrameBuffer(context, objects.scene.Get());
    context.ApplyDrawState(quad);
    context.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    // The tint goes to program 1 alone. Program 0 is given no `uColour` here, while the reference
    // multiplies by one to get the same untinted colours.
    tinted.SetUniformVec4(MakeUniformKey("uColour"), kTint.data());
    DrawState tint;
    tint.SetVertexLayout(&objects.colourLayout);
    Pipeline(tint, &tinted, 0, 6);
    tint.MutableTargetState().SetFrameBuffer(context, objects.scene.Get());
    context.ApplyDrawState(tint);
    context.DrawArrays(GL_TRIANGLES, 6, 3);

    // No program, layout or draw follows: applying the state is enough to carry out its clear,
    // here limited to the scissor rectangle.
    DrawState scissored;
    TargetState& scissorTarget = scissored.MutableTargetState();
    scissorTarget.SetFrameBuffer(context, objects.scene.Get());
    ScissorRect rect {kScissor[0], kScissor[1], kScissor[2], kScissor[3]};
    scissorTarget.SetScissors(&rect, 1);
    scissorTarget.SetClearColours(&kScissorColour, 1);
    scissorTarget.clearFlags = kClearColour;
    context.ApplyDrawState(scissored);
    // Applying resets the flags in the caller's own state, already at recording time. Without
    // that, applying the same state again would wipe what had been drawn since.
    EXPECT_EQ(scissorTarget.clearFlags, 0u) << "clear requests are one-shot";

    // No source is named: it is the framebuffer of the state applied last, the scene. Applying a
    // state with another target before this line would copy from the wrong image.
    context.CopyFramebufferToTexture(objects.copy->GetColourTextures()[0], kCopy[0], kCopy[1], kCopy[2], kCopy[3],
                                     kCopy[4]);
    // An empty function tests false; calling it would throw.
    if (between)
        between();
}

// Framebuffer objects are not shared between contexts, so this has to run where the main context
// is current. The earlier binding is restored so that the device layer's record of it stays true.
RgbaImage ReadTarget(const FrameBuffer& frameBuffer)
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer.Name());
    RgbaImage image = test::ReadFramebufferImage();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return image;
}

::testing::AssertionResult SameImage(const std::string& name, const RgbaImage& expected, const RgbaImage& actual)
{
    ::testing::AssertionResult result = test::ImagesMatch(expected, actual, 0);
    if (!result) {
        // The difference image: white where any channel differs.
        RgbaImage difference {actual.width, actual.height, std::vector<uint8_t>(actual.pixels.size(), 0)};
        // Walks whole pixels within the shorter of the two images. If the sizes differ, the
        // remaining pixels keep their zeros, which is transparent black.
        for (size_t i = 0; i + 3 < actual.pixels.size() && i + 3 < expected.pixels.size(); i += 4) {
            bool differs = false;
            // Alpha is compared too, so a pixel that differs in alpha alone also turns white.
            for (size_t c = 0; c < 4; ++c)
                differs = differs || actual.pixels[i + c] != expected.pixels[i + c];
            for (size_t c = 0; c < 3; ++c)
                difference.pixels[i + c] = differs ? 255 : 0;
            difference.pixels[i + 3] = 255;
        }
        std::filesystem::path folder = std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures";
        // The folder is added to the message when both files were written; if the first write
        // fails, the second is not tried.
        if (test::WritePng(folder / (name + "-actual.png"), actual) &&
            test::WritePng(folder / (name + "-difference.png"), difference))
            result << " (images in " << folder.string() << ")";
    }
    return result;
}

class DrawSceneTest : public ::testing::Test {
protected:
    // Undoes StartDevice in exactly the reverse order, so GL objects go while their contexts still
    // exist. The device goes last and takes the main context with it.
    void TearDown() override
    {
        objects.reset();
        PrimitiveProgramSet::Destroy();
        PredefinedStates::DestroyInstance();
        helper.reset();
        RenderDevice::DestroySingleton();
    }

    // The main context (deferred or direct) and, for a deferred one, a direct offscreen
    // context on the test thread that makes the shared objects.
    void StartDevice(bool deferred)
    {
        // The order matters: the device first, then the main context, then the helper, and after
        // them the states, programs and scene objects that need a current context.
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = kSize;
        desc.height = kSize;
        desc.deferred = deferred;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        // Taken before the move, which hands ownership to the device and leaves `made` empty.
        main = made.get();
        device->SetMainContext(std::move(made));
        if (deferred) {
            desc.deferred = false;
            desc.offscreen = true;
            helper = RenderContext::Create(desc, failure);
            ASSERT_TRUE(helper) << failure;
        }
        PredefinedStates::CreateInstance();
        ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        objects = std::make_unique<SceneObjects>();
        ASSERT_TRUE(objects->Create());
        // Work on shared objects must be complete before another context can count on it, so the
        // helper finishes before the render thread draws. A direct main context made the objects
        // itself and needs no such wait.
        if (helper)
            helper->Gl().Finish();
    }

    // Records one frame, lets it run and reads both targets back. `between` is called before
    // EndFrame, while the frame is still being recorded.
    SceneImages DrawScene(const std::function<void()>& between = {})
    {
        [[maybe_unused]] LeakCheckPause pause;
        SceneImages images;
        EXPECT_TRUE(main->BeginFrame());
        RecordScene(*main, *objects, between);
        main->EndFrame({});
        if (main->IsDeferred())
            main->FlushFrames();
        // Reading back through the main context puts the reads on the thread where its
        // framebuffers are usable. The lambda writes to locals by reference, which works because
        // the call waits for it.
        EXPECT_TRUE(main->RunAndWait(
            [&](RenderContext&) {
                images.scene = ReadTarget(*objects->scene);
                images.copy = ReadTarget(*objects->copy);
            },
            false));
        return images;
    }

    // The plain-GL scene on a context of its own (the helper of a deferred main context, else
    // the direct main context after the device layer's scenes), so its GL calls never go behind
    // the back of the state shadow that draws the scenes.
    SceneImages Reference(Destroyed destroyed) { return DrawRawScene(destroyed); }

    // Changes one flag in a copy of the capabilities and stores the copy, leaving the other values
    // as detected. Tests call it between frames, never during one.
    void SetCopyImage(bool available)
    {
        DeviceCapabilities caps = device->Caps();
        caps.copyImage = available;
        device->SetCaps(caps);
    }

    RenderDevice* device = nullptr;
    // Not owned: the device holds the main context, and this pointer is valid until TearDown
    // destroys the device.
    RenderContext* main = nullptr;
    // Null for a direct main context, so tests use it only after StartDevice(true).
    std::unique_ptr<RenderContext> helper;
    std::unique_ptr<SceneObjects> objects;
};

TEST_F(DrawSceneTest, TheRecordedSceneEqualsPlainGlWithImageCopyAndWithout)
{
    StartDevice(true);
    // One reference serves both rounds, since the flag changes how the device layer copies and not
    // what the picture should be.
    SceneImages reference = Reference(Destroyed::Nothing);
    for (bool copyImage : {true, false}) {
        SCOPED_TRACE(copyImage ? "image copy" : "copy through a texture binding");
        SetCopyImage(copyImage);
        SceneImages drawn = DrawScene();
        EXPECT_TRUE(SameImage("draw-scene-recorded", reference.scene, drawn.scene));
        EXPECT_TRUE(SameImage("draw-scene-recorded-copy", reference.copy, drawn.copy));
    }
}

TEST_F(DrawSceneTest, TheDirectSceneEqualsPlainGlAndTheKeptReference)
{
    StartDevice(false);
    std::vector<SceneImages> drawn;
    for (bool copyImage : {true, false}) {
        SetCopyImage(copyImage);
        drawn.push_back(DrawScene());
    }
    SceneImages reference = Reference(Destroyed::Nothing);
    // Index 0 is the round with image copy and index 1 the one without, in the order they were
    // drawn above.
    for (size_t i = 0; i < drawn.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "image copy" : "copy through a texture binding");
        EXPECT_TRUE(SameImage("draw-scene-direct", reference.scene, drawn[i].scene));
        EXPECT_TRUE(SameImage("draw-scene-direct-copy", reference.copy, drawn[i].copy));
    }
    // The plain-GL scene itself against the images kept in the tree.
    if (test::UpdatingReferenceImages()) {
        ASSERT_TRUE(test::WritePng(test::ReferenceImagePath("gl/draw-scene"), reference.scene));
        ASSERT_TRUE(test::WritePng(test::ReferenceImagePath("gl/draw-scene-copy"), reference.copy));
    }
    // Read from disk even right after an update, so that run also checks that the files written
    // give the same pixels back.
    RgbaImage kept;
    ASSERT_TRUE(test::ReadPng(test::ReferenceImagePath("gl/draw-scene"), kept))
        << "run once with KILN_UPDATE_REFERENCE_IMAGES=1 to create it";
    EXPECT_TRUE(SameImage("draw-scene-plain", kept, reference.scene));
    ASSERT_TRUE(test::ReadPng(test::ReferenceImagePath("gl/draw-scene-copy"), kept));
    EXPECT_TRUE(SameImage("draw-scene-plain-copy", kept, reference.copy));
}

// An object destroyed between recording and execution costs exactly the draw that needs it.
TEST_F(DrawSceneTest, AnObjectDestroyedBeforeTheFrameRunsRemovesOnlyItsDraw)
{
    StartDevice(true);
    struct Case {
        Destroyed destroyed;
        const char* name;
    };
    const Case cases[] = {
        {Destroyed::QuadTexture, "texture"},
        {Destroyed::TintProgram, "program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference leaves out the same draw, so a match shows both that the lost object's
        // draw is gone and that its neighbours still run.
        SceneImages reference = Reference(c.destroyed);
        SceneImages drawn = DrawScene([&] {
            if (c.destroyed == Destroyed::QuadTexture)
                objects->quadTexture.reset();
            else
                PrimitiveProgramSet::Instance()->Program(1).Destroy();
        });
        EXPECT_TRUE(SameImage(std::string("draw-scene-without-") + c.name, reference.scene, drawn.scene));
        // Put the scene back together for the next case.
        if (c.destroyed == Destroyed::QuadTexture) {
            objects->quadTexture = std::make_unique<Texture2D>();
            TextureDesc desc;
            desc.width = 2;
            desc.height = 2;
            desc.format = TextureFormatId::kRgba8;
            desc.mipLevels = 1;
            ASSERT_TRUE(objects->quadTexture->CreateStorage(desc));
        } else {
            ASSERT_TRUE(PrimitiveProgramSet::Instance()->Build());
        }
        // The replacement was made on this thread's context; finishing makes it complete before
        // the render thread uses it in the next case.
        helper->Gl().Finish();
    }
}

// Gone, or only kept while a context still has it in use.
bool FlaggedForDeletion(const GlFunctions& gl, uint32_t program)
{
    // A name GL no longer knows counts as deleted. This test comes first because asking for the
    // status of such a name would raise a GL error.
    if (!gl.IsProgram(program))
        return true;
    int32_t flagged = GL_FALSE;
    gl.GetProgramiv(program, GL_DELETE_STATUS, &flagged);
    return flagged == GL_TRUE;
}

// The render thread may still have frames to run that draw with a program the recording thread
// lets go of. Deleting it at once on the recording thread's own context took the driver's
// compiled shaders from under the render thread (llvmpipe then crashed inside a later draw):
// the deletion waits in the main context's stream behind the recorded frames instead.
TEST_F(DrawSceneTest, AProgramDestroyedWhileFramesAreRecordedIsDeletedOnTheRenderThreadAfterThem)
{
    StartDevice(true);
    SceneImages reference = Reference(Destroyed::Nothing);
    // Destroy and Build work on the same object, so the reference holds across the rounds while
    // the GL name behind it changes.
    ShaderProgram& tint = PrimitiveProgramSet::Instance()->Program(1);
    for (int32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Kept aside because Destroy sets the object's name to 0, and the old name is needed to
        // ask GL about it.
        const uint32_t name = tint.Name();
        ASSERT_NE(name, 0u);
        // A frame that draws with the program, handed to the render thread and not waited for.
        ASSERT_TRUE(main->BeginFrame());
        RecordScene(*main, *objects, {});
        main->EndFrame({});
        tint.Destroy();
        EXPECT_EQ(tint.Name(), 0u);
        // Untouched for every context until the render thread has reached the deletion.
        EXPECT_FALSE(FlaggedForDeletion(helper->Gl(), name)) << "deleted before the recorded frames ran";
        // An empty frame behind the recorded one; once it is flushed, the waiting deletion must
        // have been carried out.
        ASSERT_TRUE(main->BeginFrame());
        main->EndFrame({});
        main->FlushFrames();
        bool deletedThere = false;
        ASSERT_TRUE(main->RunAndWait([&](RenderContext& context) { deletedThere = FlaggedForDeletion(context.Gl(), name); },
                                     false));
        EXPECT_TRUE(deletedThere) << "the deletion never reached the render thread";
        // Rebuilt (GL may hand the same name out again), the program draws the whole scene.
        ASSERT_TRUE(PrimitiveProgramSet::Instance()->Build());
        helper->Gl().Finish();
        // A full scene after the rebuild shows that the new program gets its matrices and tint
        // again and that nothing still refers to the old one.
        SceneImages drawn = DrawScene();
        EXPECT_TRUE(SameImage("draw-scene-program-rebuilt", reference.scene, drawn.scene));
    }
}

}
}
