// One item icon drawn on llvmpipe: the test world's two-tone box drawn by the icon host into the
// icon target with the icon's light and effect switches, through the forward pass and outlined by
// the post-processing chain, beside a plain GL routine that clears a target of the same size and
// draws the same box (twelve lit triangles of the two colours) with the same matrices. Both wait
// for the GPU at the end of every icon.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/BoundingBox.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "core/PacketBuffer.h"
#include "definitions/ItemDefinition.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "renderer/Renderer.h"
#include "renderer/icons/ObjectSprite.h"
#include "renderer/icons/ObjectSpriteSlot.h"
#include "renderer/icons/RendererObjectSpriteHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteAtlas.h"
#include "support/TreePaths.h"

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(KILN_ASAN)
#    include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace hvn;

constexpr uint16_t kZoom = 820;
constexpr int32_t kOffsetY = -16;

// Both benchmarks take their item from here, so the icon and the reference share one zoom, offset
// and rotation.
SharedRef<ItemDefinition> BenchItem()
{
    SharedRef<ItemDefinition> item = MakeHeapShared<ItemDefinition>(nullptr, 100);
    item->spriteZoom = kZoom;
    item->spriteOffsetY = kOffsetY;
    item->spriteRotationX = 160;
    item->spriteRotationY = 300;
    return item;
}

// The box's file as the world builder wrote it, decoded and finalised; empty when it is missing.
SharedPtr<Model> LoadBox()
{
    std::ifstream in(std::string(KILN_BENCH_WORLD_MODELS) + "/files/two-tone.bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return SharedPtr<Model>();
    SharedPtr<Model> model = MakeHeapShared<Model>();
    model->modelId = 16;
    PacketBuffer data = PacketBuffer::View(bytes.data(), bytes.size());
    // A file that does not decode gives the same null as a missing one, so the callers report both
    // with one message.
    if (model->Decode(data) != ModelDecodeStatus::Decoded)
        return SharedPtr<Model>();
    for (MeshPartRef& mesh : model->meshParts)
        mesh->ApplyFaceColours(std::map<int32_t, const MaterialRecord*> {});
    model->SetPartsRenderFlag(0);
    // The bounds matter beyond the model itself: the reference builds its triangles, model matrix
    // and depth range from them.
    model->ComputeBounds();
    model->QuantisePartPositions();
    if (!model->Finalise())
        return SharedPtr<Model>();
    return model;
}

// The benchmark hands its item and model straight to RenderModel, so the host's own lookups have
// nothing to find and answer NotFound.
class BenchIconHost final : public RendererObjectSpriteHost {
public:
    using RendererObjectSpriteHost::RendererObjectSpriteHost;
    SharedRef<ItemDefinition> FindItem(int32_t, ArchiveStatus& status) override
    {
        status = ArchiveStatus::NotFound;
        return SharedRef<ItemDefinition>();
    }
    ArchiveStatus RequestModel(const ItemDefinition&, AssetHandle&, bool) override { return ArchiveStatus::NotFound; }
};

// A llvmpipe main context with a started renderer, its passes, post-processing and model formats.
class IconBenchRenderer {
public:
    // Failures are recorded as text instead of thrown, and the constructor stops at the first one.
    // A caller must therefore check Failure before using the renderer, which may be null or only
    // partly set up.
    IconBenchRenderer()
    {
        // Mesa reads these variables when it loads its driver, so they are set before the context
        // is made. The last argument replaces values already in the environment, which keeps a
        // hardware driver from being measured by accident.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_main = std::make_unique<bench::DirectMainContext>();
        if (!m_main->Ok()) {
            m_failure = m_main->Failure();
            return;
        }
        // From here on the steps need the context made above, and the renderer is created after
        // the predefined states.
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer || !renderer->Start("")) {
            m_failure = "the renderer could not start";
            return;
        }
        renderer->CreatePasses();
        if (!renderer->CreatePostProcessing() || !renderer->CreateSharedGeometry()) {
            m_failure = "the renderer's post-processing or model formats could not be made";
            return;
        }
        ShaderEffectRegistry& effects = renderer->Effects();
        effects.Enable(kEffectViewTransforms);
        effects.Enable(kEffectVertexColour);
        effects.Enable(kEffectSunlightDirectLighting);
    }
    // The teardown is spelled out because the default order would be wrong: members die in reverse
    // order of declaration, which would take the context away before the renderer. Here the
    // renderer goes first, then the pools and states, and the context last, as deleting GL objects
    // needs it current.
    ~IconBenchRenderer()
    {
        renderer.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        m_main.reset();
    }
    IconBenchRenderer(const IconBenchRenderer&) = delete;
    IconBenchRenderer& operator=(const IconBenchRenderer&) = delete;

    // Null when everything is ready, else why not.
    [[nodiscard]] const char* Failure() const { return m_failure.empty() ? nullptr : m_failure.c_str(); }

    std::unique_ptr<Renderer> renderer;

private:
    std::unique_ptr<bench::DirectMainContext> m_main;
    std::string m_failure;
};

// Times the icon host's whole path for one icon. Setup problems skip the benchmark with a message,
// and one untimed draw comes before the loop.
void IconRender(benchmark::State& state)
{
    IconBenchRenderer setUp;
    if (const char* failure = setUp.Failure()) {
        state.SkipWithError(failure);
        return;
    }
    SharedPtr<Model> box = LoadBox();
    if (!box) {
        state.SkipWithError("the world's two-tone box could not be read");
        return;
    }
    // The atlas and the host are declared after the setup object, so they are destroyed while its
    // renderer and context are still alive.
    SpriteAtlas atlas {SpriteAtlasLimits {}};
    BenchIconHost host(*setUp.renderer, atlas);
    if (!host.PrepareTargets()) {
        state.SkipWithError("the icon targets could not be made");
        return;
    }
    const SharedRef<ItemDefinition> item = BenchItem();
    // The first draw compiles the programs.
    {
        // The light and effect scopes last until the closing brace, so the target is cleared and
        // the box drawn with the icon's switches in force.
        IconLightScope light(host.Sunlight());
        IconEffectScope effects(host.Effects());
        host.ClearTarget(ObjectSpriteHost::Target::Main);
        // The result is checked here, once, because the timed loop does not look at it; a box that
        // cannot draw would otherwise be timed as a very fast icon.
        if (!host.RenderModel(*item, *box, 1, 0xFF000001u, false, ObjectSpriteHost::Target::Main, true)) {
            state.SkipWithError("the box did not draw");
            return;
        }
        // Waits for the first draw to finish, so none of its work is counted in the first timed
        // iteration.
        glFinish();
    }
    for (auto _ : state) {
        // Both scopes are opened again for every icon, so entering and leaving them is part of the
        // measured cost.
        IconLightScope light(host.Sunlight());
        IconEffectScope effects(host.Effects());
        host.ClearTarget(ObjectSpriteHost::Target::Main);
        benchmark::DoNotOptimize(
            host.RenderModel(*item, *box, 1, 0xFF000001u, false, ObjectSpriteHost::Target::Main, true));
        // GL calls may return before the drawing is done; without this wait the loop would time
        // little more than handing over commands.
        glFinish();
    }
}

// The sun vector points the way the light travels, hence the minus sign. A side facing away keeps
// its plain colour, factor 1, and one squarely facing the sun would reach 2.25. The vector is used
// as given, so it must arrive with length 1.
constexpr const char* kReferenceVertex = R"(#version 140
in vec3 aPos;
in vec3 aNormal;
in vec3 aColour;
uniform mat4 uModel;
uniform mat4 uProjection;
uniform vec3 uSunDirection;
out vec3 vColour;
void main()
{
    vec3 normal = normalize(mat3(uModel) * aNormal);
    float sun = max(dot(normal, -uSunDirection), 0.0);
    vColour = aColour * (1.0 + 1.25 * sun);
    gl_Position = uProjection * (uModel * vec4(aPos, 1.0));
}
)";
// Lit colours can pass 1: a red of 0.6 at the full factor 2.25 would be 1.35, and is capped at 1.
// Alpha is 1 wherever the box is drawn, against 0 in the cleared background.
constexpr const char* kReferenceFragment = R"(#version 140
in vec3 vColour;
out vec4 colour;
void main() { colour = vec4(min(vColour, vec3(1.0)), 1.0); }
)";

// Returns 0 on failure. The stages are not checked one by one, since a stage that did not compile
// makes the link fail too.
GLuint CompileReference()
{
    auto stage = [](GLenum kind, const char* text) {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        return shader;
    };
    GLuint program = glCreateProgram();
    GLuint vertex = stage(GL_VERTEX_SHADER, kReferenceVertex);
    GLuint fragment = stage(GL_FRAGMENT_SHADER, kReferenceFragment);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Locations take effect only at link time, so they are bound before it. They must stay in step
    // with the attribute loop in ReferenceRender, which counts 0, 1, 2.
    glBindAttribLocation(program, 0, "aPos");
    glBindAttribLocation(program, 1, "aNormal");
    glBindAttribLocation(program, 2, "aColour");
    glLinkProgram(program);
    // A shader still attached is only marked for deletion and goes away together with the program.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == 0) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// The box of the bounds: six sides of two triangles, the +x, +y and +z sides red, the others blue,
// as position, normal and colour.
std::vector<float> BoxTriangles(const BoundingBox& bounds)
{
    std::vector<float> vertices;
    for (int axis = 0; axis < 3; ++axis) {
        for (int sign : {1, -1}) {
            // The two axes that span the side, taken cyclically: for axis 1 (y), u is 2 (z) and v
            // is 0 (x).
            const int u = (axis + 1) % 3;
            const int v = (axis + 2) % 3;
            const std::array<float, 3> colour = sign > 0 ? std::array<float, 3> {0.6f, 0.1f, 0.1f}
                                                         : std::array<float, 3> {0.1f, 0.1f, 0.6f};
            const float lo[3] = {bounds.min.x, bounds.min.y, bounds.min.z};
            const float hi[3] = {bounds.max.x, bounds.max.y, bounds.max.z};
            // Two triangles sharing the diagonal from (0, 0) to (1, 1); each entry picks the low
            // or high bound along u and v. Both signs use the same corner order, so a side's
            // direction is carried by its normal and not by its winding.
            const int corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
            for (const auto& corner : corners) {
                float p[3];
                p[axis] = sign > 0 ? hi[axis] : lo[axis];
                p[u] = corner[0] ? hi[u] : lo[u];
                p[v] = corner[1] ? hi[v] : lo[v];
                float n[3] = {0.0f, 0.0f, 0.0f};
                n[axis] = float(sign);
                // Nine floats a vertex. Six sides of six corners make 36 vertices, or 324 floats;
                // the attribute stride and the draw count both rely on the nine.
                vertices.insert(vertices.end(), {p[0], p[1], p[2], n[0], n[1], n[2], colour[0], colour[1], colour[2]});
            }
        }
    }
    return vertices;
}

// Uses the same setup as IconRender, so both sides run on the same kind of context and driver, but
// draws with plain GL calls. The loaded model supplies only its bounds.
void ReferenceRender(benchmark::State& state)
{
    IconBenchRenderer setUp;
    if (const char* failure = setUp.Failure()) {
        state.SkipWithError(failure);
        return;
    }
    SharedPtr<Model> box = LoadBox();
    if (!box) {
        state.SkipWithError("the world's two-tone box could not be read");
        return;
    }
    const GLuint program = CompileReference();
    if (program == 0) {
        state.SkipWithError("the reference program did not link");
        return;
    }
    // An offscreen target with colour and depth, sized by the icon target's own constants so that
    // both sides clear the same number of pixels.
    GLuint colour = 0;
    GLuint depth = 0;
    GLuint frameBuffer = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ObjectSprite::kTargetWidth, ObjectSprite::kTargetHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, ObjectSprite::kTargetWidth,
                          ObjectSprite::kTargetHeight);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);

    const std::vector<float> vertices = BoxTriangles(box->bounds);
    GLuint vao = 0;
    GLuint vbo = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
    for (GLuint attribute = 0; attribute < 3; ++attribute) {
        glEnableVertexAttribArray(attribute);
        // The stride is 36 bytes, with position at byte 0, normal at 12 and colour at 24.
        glVertexAttribPointer(attribute, 3, GL_FLOAT, GL_FALSE, 9 * sizeof(float),
                              reinterpret_cast<const void*>(uintptr_t(attribute * 3 * sizeof(float))));
    }

    const SharedRef<ItemDefinition> item = BenchItem();
    // Each value feeds the next: the zoom goes into the model matrix, and that matrix with the
    // bounds gives the depth range for the projection.
    const int32_t zoom = ObjectSprite::IconZoom(item->spriteZoom, 1, false);
    const Matrix44 model = ObjectSprite::ModelMatrix(*item, box->bounds, zoom);
    const Matrix44 projection = ObjectSprite::IconProjection(ObjectSprite::IconDepthRange(box->bounds, model));
    // Normalises the sun vector for the shader: the square root of 5100 is about 71.4, which gives
    // roughly (0.70, -0.14, 0.70).
    const float length = std::sqrt(50.0f * 50.0f + 10.0f * 10.0f + 50.0f * 50.0f);
    // glUniform calls write to the program in use, so it is made current before they run.
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "uModel"), 1, GL_FALSE, model.m);
    glUniformMatrix4fv(glGetUniformLocation(program, "uProjection"), 1, GL_FALSE, projection.m);
    glUniform3f(glGetUniformLocation(program, "uSunDirection"), 50.0f / length, -10.0f / length, 50.0f / length);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Starts one pixel in from the left and bottom edges. This limits the drawing only; glClear
    // ignores the viewport and still clears the whole target.
    glViewport(1, 1, ObjectSprite::kIconWidth, ObjectSprite::kIconHeight);
    // Buffers, matrices and state stay fixed across iterations, leaving only the clear, the draw
    // and the wait to be timed.
    for (auto _ : state) {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // 324 floats divided by 9 gives 36 vertices, the box's twelve triangles.
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / 9));
        glFinish();
    }
    // Everything is unbound and deleted here because the setup object takes the context with it
    // when the function returns.
    glDisable(GL_DEPTH_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &colour);
    glDeleteProgram(program);
}

} // namespace

int main(int argc, char** argv)
{
#if defined(KILN_ASAN)
    // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
    __lsan_disable();
#endif
    hvn::bench::RegisterPair("one item icon of the two-tone box", IconRender, ReferenceRender);
    return hvn::bench::RunPairs(argc, argv);
}
