// The map buffer drawn from a live scene on llvmpipe: the 16 squares of a 4 x 4 window, each a
// flat square of 64 x 64 coloured tile quads, rendered top-down into "mb" by the map view's
// drawing step through the scene renderer, the map pass and the ground program (every frame until
// the window is complete, the mipmaps of "mb" included), finished on the GPU. The reference draws
// the same quads, in the same vertex colours, into the same "mb" with one plain program and one
// draw call after clearing it, finished on the GPU: the least the GPU side can cost.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "renderer/Renderer.h"
#include "renderer/map/MapCanvas2D.h"
#include "renderer/map/MapSceneSquares.h"
#include "renderer/map/MapTerrainSceneSupport.h"
#include "renderer/map/MapView.h"
#include "renderer/map/MapViewTestSupport.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace hvn;

// The window covers squares 8 to 11 in x and 18 to 21 in z. The centre square 10, 20 used below
// therefore has two squares before it and one after it on each axis; change these constants and
// that centre together.
constexpr int32_t kFirstSquareX = 8;
constexpr int32_t kFirstSquareZ = 18;
constexpr int32_t kSquares = 4;

// Both benchmarks build one of these: one to time DrawWindow, the other to borrow the finished
// "mb". A constructor that returns early leaves ready false, and the destructor still runs over
// the members that were never made.
class MapBufferBenchSetup {
public:
    MapBufferBenchSetup()
    {
        // Both variables replace any value already in the environment, and they are set before the
        // context exists because Mesa reads them while it loads its driver.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_context = std::make_unique<bench::DirectMainContext>();
        if (!m_context->Ok())
            return;
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer)
            return;
        renderer->Effects().Enable(kEffectVertexTransforms2d);
        context = RenderDevice::Get()->MainContext();
        if (!world.Build(kFirstSquareX, kFirstSquareZ, kSquares))
            return;
        canvas = std::make_unique<MapCanvas2D>(renderer->Canvas(), *context);
        view = std::make_unique<MapView>(&renderer->SharedTargets(), definitions, *canvas, 200, 200, 4);
        Renderer* drawing = renderer.get();
        Scene* current = world.scene.Get();
        // The lambdas hold plain pointers to the scene and the renderer and own neither, so the
        // source has to go before both of them.
        source = std::make_unique<MapSceneSquares>([current] { return current; }, [drawing] { return drawing; });
        // The position lies 100 units inside the centre square: 10 * 32768 + 100 = 327780, and
        // 327780 / 32768 gives square 10 again; z gives 20 in the same way.
        view->ApplyWindow(0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100);
        view->position = MapViewState {0, 10 * 32768 + 100, 0.0f, 20 * 32768 + 100};
        // The first window compiles the programs.
        ready = view->MapBuffer() && DrawWindow();
    }
    ~MapBufferBenchSetup()
    {
        // The order is written out because the implicit one would be wrong: members die in reverse
        // order of declaration, so m_context would go first, while the renderer and the pools
        // still hold GL objects. Users go before what they use, and the context goes last.
        view.reset();
        source.reset();
        canvas.reset();
        world.Release();
        renderer.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        m_context.reset();
    }

    // Every square drawn again on clean targets until the window is complete; false unless each
    // of the 16 terrains was rendered once more.
    bool DrawWindow()
    {
        // The source's count runs on over its whole life, so only the difference belongs to this
        // window.
        const uint64_t before = source->SubtreesRendered();
        view->ResetSquares(view->Centre(), 10, 20);
        view->clearColour = true;
        view->clearDepth = true;
        // The limit of 8 frames ends the loop for a window that never completes, which the return
        // value then reports. The stamp carries on between calls, so no two draws of this setup
        // share one.
        for (int frame = 0; frame < 8 && !view->Pending().IsEmpty(); ++frame)
            view->DrawSquares(++stamp, *source, view->Centre());
        // Waiting here puts the GPU's work inside the timed iteration, as glFinish does in the
        // reference.
        context->Gl().Finish();
        // The count must be exactly 4 * 4 = 16; a higher total, from squares rendered again, fails
        // like a lower one.
        return view->Pending().IsEmpty() && source->SubtreesRendered() - before == uint64_t(kSquares * kSquares);
    }

    bool ready = false;
    std::unique_ptr<Renderer> renderer;
    RenderContext* context = nullptr;
    test::TerrainMapScene world;
    test::TableDefinitions definitions;
    std::unique_ptr<MapCanvas2D> canvas;
    std::unique_ptr<MapView> view;
    std::unique_ptr<MapSceneSquares> source;
    int32_t stamp = 0;

private:
    std::unique_ptr<bench::DirectMainContext> m_context;
};

// The same tile quads as clip-space positions of "mb" (x right, z down the buffer) and colours.
class RawTerrainQuads {
public:
    // Needs a current GL context. The frame buffer is only borrowed: its name is kept for Draw and
    // is not deleted here.
    bool Build(GLuint frameBuffer, int32_t size)
    {
        m_frameBuffer = frameBuffer;
        m_size = size;
        const char* vertexText = "#version 130\nin vec2 aPos;\nin vec4 aColour;\nout vec4 vColour;\n"
                                 "void main() { vColour = aColour; gl_Position = vec4(aPos, 0.5, 1.0); }\n";
        const char* fragmentText = "#version 130\nin vec4 vColour;\nout vec4 c;\nvoid main() { c = vColour; }\n";
        m_program = glCreateProgram();
        for (auto [kind, text] : {std::pair {GLenum(GL_VERTEX_SHADER), vertexText}, {GLenum(GL_FRAGMENT_SHADER), fragmentText}}) {
            GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            glAttachShader(m_program, shader);
            // An attached shader is only marked for deletion and lives until the program is
            // deleted, so nothing has to keep its name.
            glDeleteShader(shader);
        }
        // Attribute locations take effect at link time, so they are bound before glLinkProgram; 0
        // and 1 must match the array indices set up below.
        glBindAttribLocation(m_program, 0, "aPos");
        glBindAttribLocation(m_program, 1, "aColour");
        glLinkProgram(m_program);

        struct Vertex {
            float x, y;
            uint8_t colour[4];
        };
        std::vector<Vertex> vertices;
        const float extent = float(kSquares * MapView::kSquareWorldSize);
        for (int32_t sx = kFirstSquareX; sx < kFirstSquareX + kSquares; ++sx) {
            for (int32_t sz = kFirstSquareZ; sz < kFirstSquareZ + kSquares; ++sz) {
                const float originX = float((sx - kFirstSquareX) * MapView::kSquareWorldSize);
                const float originZ = float((sz - kFirstSquareZ) * MapView::kSquareWorldSize);
                // The packed positions are stored less a fixed offset. Adding it back gives a
                // place within the square, and the square's origin moves that to a place within
                // the window.
                for (const PackedTerrainVertex& v : test::TerrainMapScene::SquareVertices(sx, sz)) {
                    const float x = originX + float(v.position[0] + test::TerrainMapScene::kPackedOffset);
                    const float z = originZ + float(v.position[2] + test::TerrainMapScene::kPackedOffset);
                    // Maps 0..extent to clip space with z turned over: x = 0 gives -1 and x =
                    // extent gives 1, while z = 0 gives y = 1 and z = extent gives y = -1.
                    vertices.push_back(Vertex {x / extent * 2.0f - 1.0f, 1.0f - z / extent * 2.0f,
                                               {v.colour[0], v.colour[1], v.colour[2], v.colour[3]}});
                }
            }
        }
        // There is no index buffer, so the vertices must come as whole triangles, three in a row
        // for each.
        m_count = GLsizei(vertices.size());
        glGenVertexArrays(1, &m_vertexArray);
        glBindVertexArray(m_vertexArray);
        glGenBuffers(1, &m_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
        glEnableVertexAttribArray(1);
        // GL_TRUE scales the bytes to 0..1, so 255 reaches the shader as 1.0. The colour starts at
        // byte 8, after the two floats.
        glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex),
                              reinterpret_cast<const void*>(offsetof(Vertex, colour)));
        glBindVertexArray(0);
        GLint linked = 0;
        glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
        // A shader that failed to compile also fails the link, so one status covers both. GL keeps
        // an error until it is read, so one left by an earlier call fails the build too.
        return linked == GL_TRUE && glGetError() == GL_NO_ERROR;
    }
    ~RawTerrainQuads()
    {
        glDeleteBuffers(1, &m_buffer);
        glDeleteVertexArrays(1, &m_vertexArray);
        glDeleteProgram(m_program);
    }

    void Draw()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        glViewport(0, 0, m_size, m_size);
        // The renderer drew through this context before and left its own state, so everything the
        // draw depends on is set here. Scissor and write masks also limit glClear and therefore
        // have to be set ahead of it.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        // The shader's z of 0.5 becomes a depth of 0.75 in the default range, which passes against
        // the cleared 1.0.
        glDepthFunc(GL_LESS);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(m_program);
        glBindVertexArray(m_vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, m_count);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }

private:
    GLuint m_frameBuffer = 0;
    int32_t m_size = 0;
    GLuint m_program = 0;
    GLuint m_vertexArray = 0;
    GLuint m_buffer = 0;
    GLsizei m_count = 0;
};

// Setup is outside the timed loop and has already drawn one window, so program compilation is not
// measured.
void WindowKiln(benchmark::State& state)
{
    MapBufferBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the map buffer could not be drawn");
        return;
    }
    for (auto _ : state) {
        if (!setup.DrawWindow()) {
            state.SkipWithError("the window did not complete");
            return;
        }
    }
}

void WindowReference(benchmark::State& state)
{
    MapBufferBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("the map buffer could not be drawn");
        return;
    }
    // Declared after setup, so it is destroyed first, while the context its GL names belong to
    // still exists.
    RawTerrainQuads quads;
    if (!quads.Build(setup.view->MapBuffer()->Name(), setup.view->BufferSize())) {
        state.SkipWithError("the raw program could not be built");
        return;
    }
    for (auto _ : state)
        quads.Draw();
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("MapBufferWindow", WindowKiln, WindowReference);
    return hvn::bench::RunPairs(argc, argv);
}
