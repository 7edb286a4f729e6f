// One scene view end to end on llvmpipe: a small stand-in scene (two opaque boxes flattened into
// slabs at two heights and a see-through slab above them, each the test world's model on its own
// node, under a sky box of one solid cube map) rendered by SceneView::Render through the
// renderer's own host into the frame's lighting target, against a plain GL routine here that
// fills the sky's colour and draws the same slabs' triangles with their face colours. The camera looks straight down through an orthographic projection whose slab edges fall
// on pixel borders, so the two pictures must agree exactly. The plain path and the depth pre-pass
// path (G-buffer present, ambient occlusion requested) must give that same picture.
#ifdef KILN_SERVED_SUBMISSION

#include "../passes/RendererGlFixture.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderDevice.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/FrameTargets.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sceneview/SceneView.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kViewImageSize = 64;
// Half the view's width in world units: ten units a pixel, so slab edges at multiples of ten lie
// on pixel borders.
constexpr float kViewImageHalfWidth = 320.0f;
constexpr float kViewImageEyeHeight = 1000.0f;
constexpr float kViewImageNear = 10.0f;
constexpr float kViewImageFar = 2000.0f;
// The test world's boxes (tools/world/models.py) have half size 64.
constexpr float kViewImageBoxHalf = 64.0f;
// The colour of every texel of the sky's cube map: the sky behind the slabs.
constexpr std::array<uint8_t, 4> kViewImageSky {64, 128, 192, 255};

using ViewImageVec = std::array<float, 3>;

// One slab of the scene: which model file, its centre, its scale about the box's centre and
// whether it is turned half over about the x axis (its -y side up).
struct ViewImageSlab {
    const char* file;
    ViewImageVec centre;
    ViewImageVec scale;
    bool turned;
};

// Two opaque two-tone slabs, the nearer one turned to show its other colour and overlapping the
// farther, and the see-through cube flattened above both, overlapping both and the sky.
// Half extents 160 and 100 units.
const std::array<ViewImageSlab, 3> kViewImageSlabs {{
    {"two-tone", {-60.0f, 100.0f, -40.0f}, {2.5f, 0.25f, 2.5f}, false},
    {"two-tone", {80.0f, 300.0f, 60.0f}, {1.5625f, 0.25f, 1.5625f}, true},
    {"cube", {-100.0f, 500.0f, 80.0f}, {1.5625f, 0.25f, 1.5625f}, false},
}};

// The sides' face colours and alphas of each model as tools/world/models.py writes them; sides in
// the builder's order +x, -x, +y, -y, +z, -z.
struct ViewImageSides {
    std::array<uint16_t, 6> colours;
    std::array<uint8_t, 6> alphas;
};

ViewImageSides ViewImageSidesOf(const std::string& file)
{
    if (file == "cube")
        return {{0x0F80, 0x1F80, 0x2F80, 0x3F80, 0x4F80, 0x5F80}, {255, 200, 128, 64, 1, 0}};
    // The two-tone box: +x, +y, +z the first colour, the others the second, every face opaque.
    return {{0x0790, 0xAF90, 0x0790, 0xAF90, 0x0790, 0xAF90}, {255, 255, 255, 255, 255, 255}};
}

// The camera: view x = world x, view y = world z, view depth = eye height - world y, through an
// orthographic projection.
CameraMatrices ViewImageCamera()
{
    Matrix44 view;
    std::fill(std::begin(view.m), std::end(view.m), 0.0f);
    view.m[0] = 1.0f;
    view.m[9] = 1.0f;
    view.m[6] = -1.0f;
    view.m[14] = kViewImageEyeHeight;
    view.m[15] = 1.0f;
    Matrix44 projection;
    std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
    const float n = kViewImageNear;
    const float f = kViewImageFar;
    projection.m[0] = 1.0f / kViewImageHalfWidth;
    projection.m[5] = 1.0f / kViewImageHalfWidth;
    projection.m[10] = 2.0f / (f - n);
    projection.m[14] = -(f + n) / (f - n);
    projection.m[15] = 1.0f;
    CameraMatrices camera;
    CameraMatrices::Set(camera, view, projection);
    return camera;
}

// The slab's model matrix: scale about the box's centre, turn, then move it to the slab's centre.
Matrix44 ViewImageModelMatrix(const ViewImageSlab& slab)
{
    Matrix44 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = slab.scale[0];
    const float turn = slab.turned ? -1.0f : 1.0f;
    m.m[5] = slab.scale[1] * turn;
    m.m[10] = slab.scale[2] * turn;
    m.m[12] = slab.centre[0];
    m.m[13] = slab.centre[1];
    m.m[14] = slab.centre[2];
    m.m[15] = 1.0f;
    return m;
}

// The box's 12 triangles in the builder's order (four corners a side, faces (0, 1, 2), (0, 2, 3)),
// each corner a position in model space and the side's colour and alpha as the GPU reads them.
std::vector<float> ViewImageBoxTriangles(const ViewImageSides& sides)
{
    const std::array<std::pair<ViewImageVec, ViewImageVec>, 6> normalsAndTangents {{
        {{1, 0, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}},
        {{0, 0, -1}, {-1, 0, 0}},
    }};
    const uint32_t* table = HslToRgbTable();
    std::vector<float> out;
    for (size_t side = 0; side < 6; ++side) {
        const ViewImageVec& n = normalsAndTangents[side].first;
        const ViewImageVec& t = normalsAndTangents[side].second;
        const ViewImageVec b {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        std::array<ViewImageVec, 4> corners {};
        const std::array<std::pair<float, float>, 4> signs {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < 3; ++k)
                corners[c][k] = (n[k] + signs[c].first * t[k] + signs[c].second * b[k]) * kViewImageBoxHalf;
        const uint32_t rgb = table[sides.colours[side]];
        const std::array<float, 4> colour {float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                                           float(rgb & 0xFF) / 255.0f, float(sides.alphas[side]) / 255.0f};
        for (size_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
            out.insert(out.end(), corners[corner].begin(), corners[corner].end());
            out.insert(out.end(), colour.begin(), colour.end());
        }
    }
    return out;
}

// Draws one model from the entity's node in every view that collects it.
class ViewImageModelEntity final : public SceneEntity {
public:
    ViewImageModelEntity(SceneNode& node, SharedPtr<Model> model)
        : SceneEntity(&node, SceneRef {}, int32_t(EntityKind::Model), 0), m_model(std::move(model))
    {
        node.owner = this;
    }
    void SubmitForRender(RenderSubmission& submission) override
    {
        if (submission.target != nullptr)
            submission.target->DrawModel(*m_model);
    }

private:
    SharedPtr<Model> m_model;
};

class SceneViewImageGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The built-in programs the sky overlay draws with, made at start-up in the client.
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        // No lighting: the models' programs give their vertex colours.
        renderer->Effects().Enable(int32_t(kEffectViewTransforms));
        renderer->Effects().Enable(int32_t(kEffectVertexColour));
        renderer->SetTargetSize(kViewImageSize, kViewImageSize);
        ASSERT_TRUE(renderer->CreateFrameTargets(1));
        ASSERT_TRUE(renderer->Targets().GBuffer()) << "llvmpipe has depth textures: the deferred arrangement";
        ASSERT_TRUE(renderer->Targets().Lighting());

        root = AllocateSceneNode();
        for (const ViewImageSlab& slab : kViewImageSlabs) {
            SharedPtr<Model> model = LoadModel(slab);
            ASSERT_TRUE(model) << slab.file;
            SceneNode* node = AllocateSceneNode();
            root->AddChild(*node);
            BoundingBox box;
            for (size_t axis = 0; axis < 3; ++axis) {
                (&box.min.x)[axis] = slab.centre[axis] - kViewImageBoxHalf * slab.scale[axis];
                (&box.max.x)[axis] = slab.centre[axis] + kViewImageBoxHalf * slab.scale[axis];
            }
            node->SetLocalBounds(box);
            nodes.push_back(node);
            entities.push_back(std::make_unique<ViewImageModelEntity>(*node, model));
        }
        host = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());

        // The sky: one solid cube map A, shown as sky -1 behind the scene.
        std::vector<uint8_t> texels;
        for (int i = 0; i < 4 * 4; ++i)
            texels.insert(texels.end(), kViewImageSky.begin(), kViewImageSky.end());
        TextureLevelData level;
        level.data = texels.data();
        level.size = texels.size();
        const TextureLevelData* faces[6] = {&level, &level, &level, &level, &level, &level};
        TextureDesc desc;
        desc.width = 4;
        desc.height = 4;
        desc.format = TextureFormatId::kRgba8;
        desc.mipLevels = 1;
        SharedPtr<TextureCube> cube = MakeHeapShared<TextureCube>();
        ASSERT_TRUE(cube->CreateStorage(desc, faces));
        sky = std::make_unique<SkyBoxModel>();
        sky->cubeMapA = cube;
        renderer->SkyFrame().active = {ActiveSkyBox {-1, sky.get()}};
    }

    void TearDown() override
    {
        if (renderer)
            renderer->SkyFrame() = SkyBoxFrame {};
        sky.reset();
        state.reset();
        host.reset();
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        if (root != nullptr)
            SceneNode::Release(root);
        if (renderer)
            renderer->ReleaseFrameTargets();
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    // The model file as the builder wrote it, decoded, coloured and finalised, placed as the slab.
    static SharedPtr<Model> LoadModel(const ViewImageSlab& slab)
    {
        std::ifstream file(std::string(KILN_SERVED_SUBMISSION) + "/models/files/" + slab.file + ".bin",
                           std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.empty())
            return {};
        SharedPtr<Model> model = MakeHeapShared<Model>();
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        if (model->Decode(data) != ModelDecodeStatus::Decoded)
            return {};
        // The build job's colour and material steps: the faces' colours and alphas into the vertex
        // records, and a part with face alphas blended (the models' materials are no records of
        // the test).
        for (MeshPartRef& mesh : model->meshParts) {
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
            if (mesh->geometry->hasFaceAlphas != 0)
                mesh->renderData.alphaMode = AlphaMode::Blend;
        }
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->QuantisePartPositions();
        if (!model->Finalise())
            return {};
        const Matrix44 m = ViewImageModelMatrix(slab);
        std::copy(std::begin(m.m), std::end(m.m), model->drawParams.modelMatrix);
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    // One render of the scene view into the frame's lighting target, through the plain path (no
    // frame targets given) or the pre-pass path; the target's colour read back as floats, RGB,
    // rows bottom-up.
    std::vector<float> Render(bool prepass)
    {
        // Skies are drawn only in views with the global albedo feature (a program-text feature
        // without an effect object, so the view's own set carries it).
        ShaderEffectSet effects = renderer->Effects().ViewEffects();
        effects.Set(kEffectTextureAlbedoGlobal);
        if (prepass)
            effects.Set(kEffectSsao);
        SceneViewInput input;
        input.context = state.get();
        input.target = renderer->Targets().Lighting();
        input.frameTargets = prepass ? &renderer->Targets() : nullptr;
        input.sceneRoot = root;
        input.frameStamp = ++frameStamp;
        input.effects = &effects;
        input.camera = ViewImageCamera();
        input.viewport = {0, 0, kViewImageSize, kViewImageSize, 0.0f, 1.0f};
        input.skyBox = sky.get();
        input.flags =
            SceneViewInput::kWaitForPrograms | SceneViewInput::kNoQueryOcclusion | SceneViewInput::kNoHighlight;
        state->submitSettings.services = RendererKeyServices(*renderer);
        SceneView::Render(*host, input);
        return ReadColour(renderer->Targets().Lighting()->Name());
    }

    static std::vector<float> ReadColour(GLuint frameBuffer)
    {
        std::vector<float> pixels(size_t(kViewImageSize) * kViewImageSize * 3);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kViewImageSize, kViewImageSize, GL_RGB, GL_FLOAT, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    SceneNode* root = nullptr;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<ViewImageModelEntity>> entities;
    std::unique_ptr<RendererSceneViewHost> host;
    std::unique_ptr<SceneRenderState> state;
    std::unique_ptr<SkyBoxModel> sky;
    bool ownsPrimitives = false;
    int32_t frameStamp = 0;
};

// The same scene in plain GL, into a target of the lighting target's format: cleared to the
// sky's colour, the opaque slabs with a depth test that writes, then the see-through slab blended
// over them with a depth test that does not write, each slab's triangles in the builder's order
// and their back faces culled (the models' parts are one-sided; with the left-handed view a face
// towards the camera is clockwise on screen, so GL's front faces are the ones culled).
std::vector<float> ViewImagePlainGl()
{
    const char* vertexText = "#version 150\nin vec3 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                             "uniform mat4 uModel;\nuniform mat4 uViewProjection;\n"
                             "void main() { gl_Position = uViewProjection * (uModel * vec4(aPos, 1.0)); "
                             "vColour = aColour; }\n";
    const char* fragmentText =
        "#version 150\nin vec4 vColour;\nout vec4 fragColour;\nvoid main() { fragColour = vColour; }\n";
    auto compile = [](GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint stages[2] = {compile(GL_VERTEX_SHADER, vertexText), compile(GL_FRAGMENT_SHADER, fragmentText)};
    for (GLuint stage : stages)
        glAttachShader(program, stage);
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aColour");
    glLinkProgram(program);
    for (GLuint stage : stages)
        glDeleteShader(stage);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    GLuint colourTexture = 0;
    GLuint depthBuffer = 0;
    GLuint frameBuffer = 0;
    glGenTextures(1, &colourTexture);
    glBindTexture(GL_TEXTURE_2D, colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R11F_G11F_B10F, kViewImageSize, kViewImageSize, 0, GL_RGB, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kViewImageSize, kViewImageSize);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));

    GLuint buffer = 0;
    GLuint vertexArray = 0;
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);

    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glViewport(0, 0, kViewImageSize, kViewImageSize);
    glDepthRange(0.0, 1.0);
    glClearColor(float(kViewImageSky[0]) / 255.0f, float(kViewImageSky[1]) / 255.0f, float(kViewImageSky[2]) / 255.0f,
                 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(program);
    const CameraMatrices camera = ViewImageCamera();
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjection"), 1, GL_FALSE, camera.viewProjection.m);
    for (const ViewImageSlab& slab : kViewImageSlabs) {
        const ViewImageSides sides = ViewImageSidesOf(slab.file);
        const bool seeThrough = std::any_of(sides.alphas.begin(), sides.alphas.end(), [](uint8_t a) { return a < 255; });
        if (seeThrough) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthFunc(GL_LEQUAL);
            glDepthMask(GL_FALSE);
        } else {
            glDisable(GL_BLEND);
            glDepthFunc(GL_LESS);
            glDepthMask(GL_TRUE);
        }
        const std::vector<float> vertices = ViewImageBoxTriangles(sides);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * 4, nullptr);
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 7 * 4, reinterpret_cast<const void*>(12));
        const Matrix44 model = ViewImageModelMatrix(slab);
        glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, model.m);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 7));
    }
    std::vector<float> pixels(size_t(kViewImageSize) * kViewImageSize * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kViewImageSize, kViewImageSize, GL_RGB, GL_FLOAT, pixels.data());

    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteRenderbuffers(1, &depthBuffer);
    glDeleteTextures(1, &colourTexture);
    glDeleteProgram(program);
    return pixels;
}

// The pixels where two RGB images differ, with the first few named.
size_t ViewImageDifferences(const std::vector<float>& drawn, const std::vector<float>& want, std::string& where)
{
    size_t differing = 0;
    for (size_t i = 0; i < drawn.size() && i < want.size(); i += 3) {
        if (std::equal(&drawn[i], &drawn[i] + 3, &want[i]))
            continue;
        if (++differing <= 4) {
            const size_t pixel = i / 3;
            where += " (" + std::to_string(pixel % kViewImageSize) + ", " + std::to_string(pixel / kViewImageSize) +
                ") " + std::to_string(drawn[i]) + " " + std::to_string(drawn[i + 1]) + " " +
                std::to_string(drawn[i + 2]) + " for " + std::to_string(want[i]) + " " + std::to_string(want[i + 1]) +
                " " + std::to_string(want[i + 2]) + ";";
        }
    }
    return differing + (drawn.size() == want.size() ? 0 : 1);
}

// The colours the plain GL picture holds: the sky and what each slab adds (the see-through
// slab over the sky and over each opaque slab), so a picture of fewer slabs cannot pass.
size_t ViewImageDistinctColours(const std::vector<float>& pixels)
{
    std::vector<std::array<float, 3>> seen;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const std::array<float, 3> c {pixels[i], pixels[i + 1], pixels[i + 2]};
        if (std::find(seen.begin(), seen.end(), c) == seen.end())
            seen.push_back(c);
    }
    return seen.size();
}

// The stand-in scene through SceneView::Render on the plain path equals the plain GL picture
// pixel for pixel, two frames running (the second reuses the walk's context and the programs).
TEST_F(SceneViewImageGlTest, ThePlainPathDrawsTheSceneAsPlainGlDoes)
{
    const std::vector<float> first = Render(false);
    const std::vector<float> second = Render(false);
    const std::vector<float> want = ViewImagePlainGl();
    // The sky, the two opaque slabs, the see-through slab over the sky, the far slab
    // and the near slab: a picture missing a slab, or with the far slab over the near, differs.
    ASSERT_EQ(ViewImageDistinctColours(want), 6u);
    std::string where;
    EXPECT_EQ(ViewImageDifferences(first, want, where), 0u) << where;
    where.clear();
    EXPECT_EQ(ViewImageDifferences(second, want, where), 0u) << where;
}

// With the G-buffer present and ambient occlusion requested the view takes the depth pre-pass
// path: the geometry pass lays the depth, the forward pass draws against it without writing, and
// the picture is the plain path's.
TEST_F(SceneViewImageGlTest, ThePrepassPathGivesThePlainPathsPicture)
{
    const std::vector<float> plain = Render(false);
    // Only the geometry pass writes the G-buffer's colour (the normals): cleared now, it holds
    // the slabs' normals after a render that took the pre-pass path.
    const RenderTargetPtr& gBuffer = renderer->Targets().GBuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, gBuffer->Name());
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<float> prepass = Render(true);
    const std::vector<float> normals = ReadColour(gBuffer->Name());
    EXPECT_GT(std::count_if(normals.begin(), normals.end(), [](float v) { return v != 0.0f; }), 0)
        << "the geometry pass did not run";
    std::string where;
    EXPECT_EQ(ViewImageDifferences(prepass, plain, where), 0u) << where;
    where.clear();
    EXPECT_EQ(ViewImageDifferences(prepass, ViewImagePlainGl(), where), 0u) << where;
}

} // namespace
} // namespace hvn

#endif
