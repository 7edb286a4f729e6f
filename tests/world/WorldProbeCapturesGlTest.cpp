// A square's probe faces on llvmpipe: the scene's capture walk draws, one face a call, through the
// renderer's probe pool and the scene view, a floor slab and a marker block under a sky of one
// colour from 5,000 units above the square's terrain; each face lands in its sixth of the probe
// and equals a plain GL picture of that view, the read-back starts with the sixth.
#ifdef KILN_WORLD_PROBE_MODELS

#include "world/WorldProbeCaptures.h"
#include "world/WorldSceneViews.h"

#include "core/BoundingBox.h"
#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/HslToRgbTable.h"
#include "core/PacketBuffer.h"
#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "gl/TextureReadback.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"
#include "renderer/passes/RendererGlFixture.h"
#include "renderer/sceneview/RendererSceneViewHost.h"
#include "renderer/sceneview/SceneRenderState.h"
#include "renderer/sky/ActiveSkyBox.h"
#include "scene/EnvironmentRecord.h"
#include "scene/MapSquare.h"
#include "scene/RenderSubmission.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SceneObjectState.h"
#include "scene/TerrainEntity.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SkyBoxTable.h"
#include "support/TreePaths.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int32_t kProbeFace = 16;
// The test world's boxes (tools/world/models.py) have half size 64.
constexpr float kProbeBoxHalf = 64.0f;
// The scene's background; the faces show it 0.25 brighter in every channel.
constexpr std::array<float, 4> kProbeBackground {0.0f, 0.25f, 0.5f, 1.0f};
constexpr std::array<uint8_t, 4> kProbeSky {64, 128, 191, 255};
// What a probe holds before the walk draws into it.
constexpr std::array<uint8_t, 4> kProbeUnset {255, 0, 255, 255};

using ProbeVec = std::array<float, 3>;

// The terrain's box of the square: the faces are seen from 5,000 above its middle.
constexpr ProbeVec kProbeTerrainMin {0.0f, 0.0f, 0.0f};
constexpr ProbeVec kProbeTerrainMax {512.0f, 100.0f, 512.0f};
constexpr ProbeVec kProbeEye {256.0f, 5100.0f, 256.0f};

struct ProbeSlab {
    ProbeVec centre;
    ProbeVec scale;
};

// The floor: a two-tone slab 51,200 units across, its top at height 16, so the downward face
// sees nothing else and the level faces see it below their middle rows. The marker: one box at
// eye height 3,000 units along +x, seen by one level face only.
const std::array<ProbeSlab, 2> kProbeSlabs {{
    {{256.0f, 0.0f, 256.0f}, {400.0f, 0.25f, 400.0f}},
    {{3256.0f, 5100.0f, 256.0f}, {4.0f, 4.0f, 4.0f}},
}};

Matrix44 ProbeModelMatrix(const ProbeSlab& slab)
{
    Matrix44 m;
    std::fill(std::begin(m.m), std::end(m.m), 0.0f);
    m.m[0] = slab.scale[0];
    m.m[5] = slab.scale[1];
    m.m[10] = slab.scale[2];
    m.m[12] = slab.centre[0];
    m.m[13] = slab.centre[1];
    m.m[14] = slab.centre[2];
    m.m[15] = 1.0f;
    return m;
}

// The two-tone box's triangles in the builder's order (+x, +y, +z the first colour, the others
// the second), each corner a model-space position and its colour.
std::vector<float> ProbeBoxTriangles()
{
    const std::array<std::pair<ProbeVec, ProbeVec>, 6> normalsAndTangents {{
        {{1, 0, 0}, {0, 0, -1}},
        {{-1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}},
        {{0, 0, 1}, {1, 0, 0}},
        {{0, 0, -1}, {-1, 0, 0}},
    }};
    const std::array<uint16_t, 6> colours {0x0790, 0xAF90, 0x0790, 0xAF90, 0x0790, 0xAF90};
    const uint32_t* table = HslToRgbTable();
    std::vector<float> out;
    for (size_t side = 0; side < 6; ++side) {
        const ProbeVec& n = normalsAndTangents[side].first;
        const ProbeVec& t = normalsAndTangents[side].second;
        const ProbeVec b {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
        std::array<ProbeVec, 4> corners {};
        const std::array<std::pair<float, float>, 4> signs {{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
        for (size_t c = 0; c < 4; ++c)
            for (size_t k = 0; k < 3; ++k)
                corners[c][k] = (n[k] + signs[c].first * t[k] + signs[c].second * b[k]) * kProbeBoxHalf;
        const uint32_t rgb = table[colours[side]];
        const std::array<float, 4> colour {float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                                           float(rgb & 0xFF) / 255.0f, 1.0f};
        for (size_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
            out.insert(out.end(), corners[corner].begin(), corners[corner].end());
            out.insert(out.end(), colour.begin(), colour.end());
        }
    }
    return out;
}

class ProbeModelEntity final : public SceneEntity {
public:
    ProbeModelEntity(SceneNode& node, SharedPtr<Model> model)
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

// One face of the slabs in plain GL: the sky's colour, the slabs' triangles with a depth test,
// back faces culled (the left-handed view turns the faces towards the camera clockwise). RGBA
// bytes, rows bottom-up.
std::vector<uint8_t> ProbePlainFace(const CameraMatrices& camera)
{
    // The render context keeps its own record of the bound frame buffer: it is left as found.
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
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

    GLuint colourTexture = 0;
    GLuint depthBuffer = 0;
    GLuint frameBuffer = 0;
    glGenTextures(1, &colourTexture);
    glBindTexture(GL_TEXTURE_2D, colourTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kProbeFace, kProbeFace, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kProbeFace, kProbeFace);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colourTexture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);

    GLuint buffer = 0;
    GLuint vertexArray = 0;
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glViewport(0, 0, kProbeFace, kProbeFace);
    glDepthRange(0.0, 1.0);
    glClearColor(kProbeBackground[0] + 0.25f, kProbeBackground[1] + 0.25f, kProbeBackground[2] + 0.25f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uViewProjection"), 1, GL_FALSE, camera.viewProjection.m);
    const std::vector<float> vertices = ProbeBoxTriangles();
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 7 * 4, nullptr);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 7 * 4, reinterpret_cast<const void*>(12));
    for (const ProbeSlab& slab : kProbeSlabs) {
        const Matrix44 model = ProbeModelMatrix(slab);
        glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, model.m);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 7));
    }
    std::vector<uint8_t> pixels(size_t(kProbeFace) * kProbeFace * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kProbeFace, kProbeFace, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteBuffers(1, &buffer);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteRenderbuffers(1, &depthBuffer);
    glDeleteTextures(1, &colourTexture);
    glDeleteProgram(program);
    return pixels;
}

class WorldProbeCapturesGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        RendererGlFixture::SetUp();
        if (HasFatalFailure())
            return;
        ownsPrimitives = PrimitiveProgramSet::Instance() == nullptr;
        if (ownsPrimitives) {
            ASSERT_NE(PrimitiveProgramSet::Create(), nullptr);
        }
        ASSERT_TRUE(SceneNodePools::Acquire());
        ownsPools = true;
        ASSERT_TRUE(renderer->Start(""));
        renderer->CreatePasses();
        ASSERT_TRUE(renderer->CreateSharedGeometry());
        // No lighting: the models' programs give their vertex colours.
        renderer->Effects().Enable(int32_t(kEffectViewTransforms));
        renderer->Effects().Enable(int32_t(kEffectVertexColour));

        SceneManager::Services services;
        services.renderer = renderer.get();
        manager = std::make_unique<SceneManager>(services);
        scene = manager->CreateScene({}, 0, 0, 2, 2);
        ASSERT_TRUE(scene);
        for (const ProbeSlab& slab : kProbeSlabs) {
            SharedPtr<Model> model = LoadModel(slab);
            ASSERT_TRUE(model);
            SceneNode* node = Node();
            scene->Root()->AddChild(*node);
            BoundingBox box;
            for (size_t axis = 0; axis < 3; ++axis) {
                (&box.min.x)[axis] = slab.centre[axis] - kProbeBoxHalf * slab.scale[axis];
                (&box.max.x)[axis] = slab.centre[axis] + kProbeBoxHalf * slab.scale[axis];
            }
            node->SetLocalBounds(box);
            node->ClearFlags(SceneNode::kTestOrientedBox);
            entities.push_back(std::make_unique<ProbeModelEntity>(*node, model));
        }

        // The square whose faces are captured: its terrain's box decides where they are seen from.
        square = MakeMapSquare(Node(), scene, 1, 1, {});
        MapSquareCell* cell = scene->FindMapSquareCell(1, 1);
        ASSERT_NE(cell, nullptr);
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        square->terrain = MakeTerrainEntity(Node(), scene, {});
        BoundingBox box;
        box.min = {kProbeTerrainMin[0], kProbeTerrainMin[1], kProbeTerrainMin[2], 0.0f};
        box.max = {kProbeTerrainMax[0], kProbeTerrainMax[1], kProbeTerrainMax[2], 0.0f};
        square->terrain->Node()->SetLocalBounds(box);
        scene->focusedSquare = square;
        scene->currentEnvironment = MakeHeapShared<EnvironmentRecord>();

        // A sky without maps or models: the faces are cleared to the scene's background
        // brightened by the captures' offset.
        sky = std::make_unique<SkyBoxModel>();
        scene->clearColour = kProbeBackground;
        renderer->SkyFrame().active = {ActiveSkyBox {-1, sky.get()}};

        views = std::make_unique<RendererSceneViewHost>(*renderer);
        state = std::make_unique<SceneRenderState>(renderer.get());
        // Every pooled probe starts in a colour nothing draws.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        for (const std::shared_ptr<TextureReadback>& probe : renderer->Geometry()->LightSet().FreeReadbacks()) {
            glBindFramebuffer(GL_FRAMEBUFFER, (*probe->CurrentFrameBuffer())->Name());
            glDisable(GL_SCISSOR_TEST);
            glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
    }

    void TearDown() override
    {
        if (renderer)
            renderer->SkyFrame() = SkyBoxFrame {};
        sky.reset();
        state.reset();
        views.reset();
        if (square && square->terrain)
            square->terrain->probe.reset();
        if (scene)
            scene->focusedSquare = {};
        square = {};
        scene = SceneRef();
        if (manager)
            manager->ResetScenes();
        manager.reset();
        entities.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        if (ownsPools)
            SceneNodePools::Release();
        renderer.reset();
        if (ownsPrimitives)
            PrimitiveProgramSet::Destroy();
        RendererGlFixture::TearDown();
    }

    SceneNode* Node()
    {
        nodes.push_back(AllocateSceneNode());
        return nodes.back();
    }

    static SharedPtr<Model> LoadModel(const ProbeSlab& slab)
    {
        std::ifstream file(std::string(KILN_WORLD_PROBE_MODELS) + "/files/two-tone.bin", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.empty())
            return {};
        SharedPtr<Model> model = MakeHeapShared<Model>();
        PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
        if (model->Decode(data) != ModelDecodeStatus::Decoded)
            return {};
        for (MeshPartRef& mesh : model->meshParts)
            mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
        model->SetPartsRenderFlag(0);
        model->ComputeBounds();
        model->QuantisePartPositions();
        if (!model->Finalise())
            return {};
        const Matrix44 m = ProbeModelMatrix(slab);
        std::copy(std::begin(m.m), std::end(m.m), model->drawParams.modelMatrix);
        model->UpdateAnimationFrame(1, 0);
        return model;
    }

    // The probe's whole image: RGBA bytes, 6 x 16 by 16, rows bottom-up.
    static std::vector<uint8_t> ReadProbe(TextureReadback& probe)
    {
        std::vector<uint8_t> pixels(size_t(6 * kProbeFace) * kProbeFace * 4);
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        glBindFramebuffer(GL_FRAMEBUFFER, (*probe.CurrentFrameBuffer())->Name());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 6 * kProbeFace, kProbeFace, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
        return pixels;
    }

    // Face `index`'s sixth of a probe image.
    static std::vector<uint8_t> FaceOf(const std::vector<uint8_t>& image, int32_t index)
    {
        std::vector<uint8_t> out;
        for (int32_t row = 0; row < kProbeFace; ++row) {
            const size_t at = (size_t(row) * 6 * kProbeFace + size_t(index) * kProbeFace) * 4;
            out.insert(out.end(), image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + kProbeFace * 4));
        }
        return out;
    }

    static size_t CountColour(const std::vector<uint8_t>& face, const std::array<uint8_t, 4>& colour)
    {
        size_t n = 0;
        for (size_t i = 0; i + 3 < face.size(); i += 4)
            n += std::equal(colour.begin(), colour.end(), face.begin() + std::ptrdiff_t(i)) ? 1 : 0;
        return n;
    }

    // Pixels whose RGB differ by more than one step.
    static size_t Differences(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, std::string& where)
    {
        size_t n = 0;
        for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
            bool same = true;
            for (size_t k = 0; k < 3; ++k)
                same = same && std::abs(int(a[i + k]) - int(b[i + k])) <= 1;
            if (same)
                continue;
            if (++n <= 3)
                where += " (" + std::to_string((i / 4) % kProbeFace) + "," + std::to_string((i / 4) / kProbeFace) + ") "
                    + std::to_string(a[i]) + " " + std::to_string(a[i + 1]) + " " + std::to_string(a[i + 2]) + " for "
                    + std::to_string(b[i]) + " " + std::to_string(b[i + 1]) + " " + std::to_string(b[i + 2]) + ";";
        }
        return n + (a.size() == b.size() ? 0 : 1);
    }

    bool ownsPrimitives = false;
    bool ownsPools = false;
    std::unique_ptr<SceneManager> manager;
    SceneRef scene;
    SharedPtr<MapSquare> square;
    std::vector<SceneNode*> nodes;
    std::vector<std::unique_ptr<ProbeModelEntity>> entities;
    std::unique_ptr<SkyBoxModel> sky;
    std::unique_ptr<RendererSceneViewHost> views;
    std::unique_ptr<SceneRenderState> state;
};

TEST_F(WorldProbeCapturesGlTest, WithLimitOneTheSixFacesLandInTheirSixthsAsPlainGlDrawsEachView)
{
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(1, 1);
    ASSERT_EQ(queue.faces.size(), 6u);
    const size_t freeBefore = renderer->Geometry()->LightSet().FreeReadbacks().size();
    // The probe after each call and the face each call drew; the plain pictures are drawn after
    // every capture (plain GL leaves the render context's record of the bound objects behind).
    std::vector<std::vector<uint8_t>> images;
    std::vector<int32_t> order;
    int32_t countdownBefore = 0;
    for (int32_t call = 1; call <= 6; ++call) {
        SCOPED_TRACE(call);
        order.push_back(queue.faces.front().face - ProbeFaceRequest::kFirstFace);
        WorldProbeCaptureHost host(*renderer, *views, *state, scene.Get(), nullptr, call);
        ASSERT_EQ(queue.RenderCaptures(1, false, 1, host), 1);
        EXPECT_EQ(host.FacesDrawn(), 1);
        EXPECT_EQ(sky->brightnessOffset, 0.0f) << "the sky's brightening ends with the call";
        ASSERT_TRUE(square->terrain->probe);
        TextureReadback& probe = *square->terrain->probe;
        if (call == 1)
            countdownBefore = probe.Countdown(0);
        // The read-back starts with the sixth face, not before.
        EXPECT_EQ(probe.Countdown(0) != countdownBefore, call == 6);
        EXPECT_EQ(queue.CapturedCount(), call == 6 ? 1u : 0u);
        images.push_back(ReadProbe(probe));
    }
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, (std::vector<int32_t> {0, 1, 2, 3, 4, 5}));
    std::array<std::vector<uint8_t>, 6> plain;
    for (int32_t k = 0; k < 6; ++k)
        plain[size_t(k)] = ProbePlainFace(ProbeFaceCamera(k, Vector3f {kProbeEye[0], kProbeEye[1], kProbeEye[2]}));
    for (size_t call = 0; call < images.size(); ++call) {
        SCOPED_TRACE(call + 1);
        for (int32_t k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            const std::vector<uint8_t> sixth = FaceOf(images[call], k);
            const bool drawnYet = std::find(order.begin(), order.begin() + std::ptrdiff_t(call + 1), k)
                != order.begin() + std::ptrdiff_t(call + 1);
            if (!drawnYet) {
                EXPECT_EQ(CountColour(sixth, kProbeUnset), size_t(kProbeFace * kProbeFace)) << "a face not drawn yet";
                continue;
            }
            std::string where;
            EXPECT_EQ(Differences(sixth, plain[size_t(k)], where), 0u) << where;
        }
    }
    EXPECT_EQ(renderer->Geometry()->LightSet().FreeReadbacks().size(), freeBefore - 1) << "one probe for six faces";
    EXPECT_TRUE(queue.faces.empty());

    // What each face shows, whatever the capture camera: the face looking down sees the floor's
    // top alone, the one looking up the sky alone; each level face has the sky along its first row
    // and the floor along its last (faces are laid as a cube map's are read: a side face's rows
    // run downwards in the world from its first); only one of them, one of the two along x, sees
    // the marker's side towards the eye (the floor shows no side of that colour to the eye).
    const std::vector<uint8_t> image = ReadProbe(*square->terrain->probe);
    const auto opaque = [](uint16_t hsl) {
        const uint32_t rgb = HslToRgbTable()[hsl];
        return std::array<uint8_t, 4> {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
    };
    const std::array<uint8_t, 4> topColour = opaque(0x0790);
    const std::array<uint8_t, 4> sideColour = opaque(0xAF90);
    const size_t whole = size_t(kProbeFace) * kProbeFace;
    EXPECT_EQ(CountColour(FaceOf(image, 3), topColour), whole) << "-y sees the floor's top";
    EXPECT_EQ(CountColour(FaceOf(image, 2), kProbeSky), whole) << "+y sees the sky";
    std::vector<int32_t> withMarker;
    for (int32_t k : {0, 1, 4, 5}) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> sixth = FaceOf(image, k);
        const std::vector<uint8_t> firstRow(sixth.begin(), sixth.begin() + kProbeFace * 4);
        const std::vector<uint8_t> lastRow(sixth.end() - kProbeFace * 4, sixth.end());
        EXPECT_EQ(CountColour(firstRow, kProbeSky), size_t(kProbeFace));
        EXPECT_EQ(CountColour(lastRow, topColour), size_t(kProbeFace));
        if (CountColour(sixth, sideColour) > 0)
            withMarker.push_back(k);
    }
    ASSERT_EQ(withMarker.size(), 1u);
    EXPECT_TRUE(withMarker[0] == 0 || withMarker[0] == 1) << withMarker[0];
}

// Without a current scene the probe taken for the face is cleared to transparent black and goes
// back to the pool; the face stays queued. A scene without an environment (none to bring it to)
// is not ready either: the probe goes back as it was.
TEST_F(WorldProbeCapturesGlTest, AFaceOfAWorldNotReadyStaysQueuedAndItsProbeGoesBack)
{
    MapSquareRequestQueue& queue = scene->LightingQueue();
    SceneLightSet& pool = renderer->Geometry()->LightSet();
    queue.SetProbePool(&pool);
    queue.Request(1, 1);
    const size_t freeBefore = pool.FreeReadbacks().size();
    const std::shared_ptr<TextureReadback> next = pool.FreeReadbacks().back();

    scene->currentEnvironment = {};
    WorldProbeCaptureHost unready(*renderer, *views, *state, scene.Get(), nullptr, 1);
    EXPECT_EQ(queue.RenderCaptures(1, false, 1, unready), 0);
    EXPECT_EQ(queue.faces.size(), 6u);
    EXPECT_EQ(pool.FreeReadbacks().size(), freeBefore);
    EXPECT_FALSE(square->terrain->probe);
    EXPECT_EQ(CountColour(ReadProbe(*next), kProbeUnset), size_t(6 * kProbeFace * kProbeFace));

    WorldProbeCaptureHost noScene(*renderer, *views, *state, nullptr, nullptr, 2);
    EXPECT_EQ(queue.RenderCaptures(1, false, 1, noScene), 0);
    EXPECT_EQ(noScene.FacesDrawn(), 0);
    EXPECT_EQ(queue.faces.size(), 6u);
    EXPECT_EQ(pool.FreeReadbacks().size(), freeBefore);
    EXPECT_EQ(CountColour(ReadProbe(*next), {0, 0, 0, 0}), size_t(6 * kProbeFace * kProbeFace));
}

// With every probe of the pool lent out nothing is drawn and the faces stay queued; a probe whose
// GL objects are gone (a device loss) is made again in its place in the pool and drawn into.
TEST_F(WorldProbeCapturesGlTest, AnEmptyPoolDrawsNothingAndALostProbeIsRemadeInItsPlace)
{
    MapSquareRequestQueue& queue = scene->LightingQueue();
    SceneLightSet& pool = renderer->Geometry()->LightSet();
    queue.SetProbePool(&pool);
    queue.Request(1, 1);
    std::vector<std::shared_ptr<TextureReadback>> lent;
    while (std::shared_ptr<TextureReadback> probe = pool.TakeFree())
        lent.push_back(probe);
    ASSERT_FALSE(lent.empty());
    WorldProbeCaptureHost empty(*renderer, *views, *state, scene.Get(), nullptr, 1);
    EXPECT_EQ(queue.RenderCaptures(1, false, 1, empty), 0);
    EXPECT_EQ(empty.FacesDrawn(), 0);
    EXPECT_EQ(queue.faces.size(), 6u);
    EXPECT_FALSE(square->terrain->probe);

    std::shared_ptr<TextureReadback> lost = lent.back();
    lent.pop_back();
    lost->ReleaseGLObjects();
    for (std::shared_ptr<TextureReadback>& probe : lent)
        pool.Remove(probe);
    pool.Remove(lost);
    const size_t pooled = pool.AllReadbacks().size();
    const size_t freeBefore = pool.FreeReadbacks().size();
    TextureReadback* lostAt = pool.FreeReadbacks().back().get();
    ASSERT_EQ(lostAt->CurrentFrameBuffer()->Get(), nullptr) << "the lost probe is given back last";
    WorldProbeCaptureHost remade(*renderer, *views, *state, scene.Get(), nullptr, 2);
    EXPECT_EQ(queue.RenderCaptures(1, false, 1, remade), 1);
    ASSERT_TRUE(square->terrain->probe);
    EXPECT_NE(square->terrain->probe.get(), lostAt);
    EXPECT_NE(square->terrain->probe->CurrentFrameBuffer()->Get(), nullptr);
    EXPECT_EQ(pool.AllReadbacks().size(), pooled);
    EXPECT_EQ(std::count(pool.AllReadbacks().begin(), pool.AllReadbacks().end(), square->terrain->probe), 1);
    EXPECT_EQ(pool.FreeReadbacks().size(), freeBefore - 1);
    // Given back, the remade probe is free in the pool again.
    pool.Remove(square->terrain->probe);
    EXPECT_EQ(pool.FreeReadbacks().size(), freeBefore);
}

// The world view's call captures only while the renderer's requested effects light the squares
// from their captures, one face a call.
TEST_F(WorldProbeCapturesGlTest, TheWorldViewCapturesOnlyUnderIrradianceLighting)
{
    WorldSceneViews world(*renderer);
    MapSquareRequestQueue& queue = scene->LightingQueue();
    queue.Request(1, 1);
    ASSERT_FALSE(renderer->Effects().Requested().Has(kEffectIrradianceLighting));
    EXPECT_EQ(world.CaptureProbeFaces(*scene, 1), 0);
    EXPECT_EQ(queue.faces.size(), 6u);
    renderer->Effects().Enable(int32_t(kEffectIrradianceLighting));
    ASSERT_TRUE(renderer->Effects().Requested().Has(kEffectIrradianceLighting));
    EXPECT_EQ(world.CaptureProbeFaces(*scene, 1), 1);
    EXPECT_EQ(queue.faces.size(), 5u);
    ASSERT_TRUE(square->terrain->probe);
    square->terrain->probe.reset();
}

} // namespace
} // namespace hvn

#endif
