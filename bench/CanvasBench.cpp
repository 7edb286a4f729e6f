// The interface canvas: queuing 20,000 mixed quads a frame (fills and two textures in runs)
// beside writing the same 96 bytes a quad in a plain loop; and the whole frame drawn on llvmpipe
// beside the same quads written into one buffer and drawn through plain GL calls with one draw
// (one texture for all: the least a frame of these quads can cost), with the draws a frame takes.
#include "BenchRatio.h"

#include "renderer/canvas/Canvas2D.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/GlFunctions.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "core/DisplayScale.h"

#include "shaders/RecordingEffectHost.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kQuadsPerFrame = 20000;
// 20,000 quads in runs of 50 make 400 runs a frame: 134 of fills and 133 of each texture.
constexpr int kRun = 50;
// Quad origins are taken modulo kSize - 8, so they lie between 0 and 247 and an 8-pixel quad ends
// at 255 at the latest, inside the target.
constexpr int32_t kSize = 256;

// Draw calls counted where they reach GL.
GlFunctions g_forwarded;
// WholeFrame zeroes this at the start of a frame and reads it at the end. PlainGlFrame calls
// glDrawElements directly, past the counting table, and so reports its single draw itself.
int64_t g_draws = 0;
// The renderer's side of the shader effects; the canvas's 2D projection effect asks nothing of it.
test::RecordingEffectHost g_effectHost;

// A direct context, the preset states, two textures, a target and a canvas drawing into it.
struct CanvasSetup {
    std::unique_ptr<Texture2D> textures[2];
    SharedPtr<FrameBuffer> target;
    DrawState state;
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    // Borrowed: the device owns the context once Create has handed it over. Null until then, which
    // the destructor checks.
    RenderContext* context = nullptr;

    bool Create(std::string& failure)
    {
        // Mesa reads this variable when it chooses a driver, so it must be set before the context
        // is created. The last argument overwrites a value already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        // The pointer is taken first because the move on the next line leaves made empty.
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        // The original table is saved before the swap: the counting function forwards through this
        // copy, and the destructor puts it back. The lambda captures nothing, so it reaches both
        // the copy and the count through globals.
        g_forwarded = context->Gl();
        GlFunctions counting = g_forwarded;
        counting.DrawElements = [](uint32_t mode, int32_t count, uint32_t type, const void* offset) {
            ++g_draws;
            g_forwarded.DrawElements(mode, count, type, offset);
        };
        context->ReplaceGlFunctions(counting);
        // Each channel of each texel is 200. A non-zero texture matters to PlainGlFrame, whose
        // final check looks for pixels that differ from black.
        std::vector<uint8_t> texels(16 * 16 * 4, 200);
        for (auto& texture : textures) {
            texture = std::make_unique<Texture2D>();
            TextureDesc textureDesc;
            textureDesc.width = 16;
            textureDesc.height = 16;
            textureDesc.format = TextureFormatId::kRgba8;
            textureDesc.mipLevels = 1;
            if (!texture->CreateStorage(textureDesc))
                return false;
            texture->UploadRegion(0, 0, 0, 16, 16, TextureFormatId::kRgba8, texels.data());
        }
        target = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        if (!target || !target->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options))
            return false;
        // Puts the target into the state that WholeFrame later pushes on the canvas; QueueOnly
        // leaves this state unpushed.
        state.MutableTargetState().SetFrameBuffer(*context, target.Get());
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init())
            return false;
        canvas->SetTargetSize(kSize, kSize);
        return true;
    }

    // Tears down in the reverse of the order in Create. The canvas goes before the effects and
    // programs it was built with, and the GL objects go before the device singleton, because
    // destroying that also ends the context they belong to.
    ~CanvasSetup()
    {
        canvas.reset();
        effects.reset();
        programs.reset();
        if (context)
            context->ReplaceGlFunctions(g_forwarded);
        state.Release();
        target = SharedPtr<FrameBuffer>();
        for (auto& texture : textures)
            texture.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }

    // Runs of fills, then of each texture: three batches every 150 quads.
    void Queue()
    {
        for (int i = 0; i < kQuadsPerFrame; ++i) {
            // Quads 0 to 49 are fills, 50 to 99 use the first texture, 100 to 149 the second, and
            // 150 starts with fills again. Quad 60 gives run 1, x = 420 % 248 = 172 and y = 780 %
            // 248 = 36.
            const int run = (i / kRun) % 3;
            const int32_t x = (i * 7) % (kSize - 8);
            const int32_t y = (i * 13) % (kSize - 8);
            if (run == 0)
                canvas->FillRect(x, y, 8, 8, 0x80C0FFFFu);
            else
                canvas->DrawImage(x, y, 8, 8, textures[run - 1].get(), 0.0f, 0.0f, 1.0f, 1.0f);
        }
    }
};

void QueueOnly(benchmark::State& benchState)
{
    CanvasSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    // With no target state pushed every batch is dropped at its flush: only the queuing counts.
    for (auto _ : benchState) {
        setup.Queue();
        setup.canvas->EndFrame();
        benchmark::DoNotOptimize(setup.canvas->PendingCount());
    }
    // Lets the library report quads per second as well as the time of a frame.
    benchState.SetItemsProcessed(benchState.iterations() * kQuadsPerFrame);
}

void PlainQuadWrites(benchmark::State& benchState)
{
    // Room for as many quads as the canvas's own capacity, four vertices each, allocated before
    // timing starts. The buffer is reused in a circle, and next carries over from one frame to the
    // next.
    std::vector<CanvasVertex> vertices(size_t(Canvas2D::kQuadCapacity) * 4);
    size_t next = 0;
    for (auto _ : benchState) {
        for (int i = 0; i < kQuadsPerFrame; ++i) {
            // The size is a multiple of four and next moves four at a time, so a quad is not split
            // across the end of the buffer.
            if (next + 4 > vertices.size())
                next = 0;
            const auto x = int16_t((i * 7) % (kSize - 8));
            const auto y = int16_t((i * 13) % (kSize - 8));
            for (int corner = 0; corner < 4; ++corner) {
                CanvasVertex& v = vertices[next++];
                // Corners run (0,0), (8,0), (8,8), (0,8) from the quad's origin. y is flipped,
                // since the origin counts from the top and GL from the bottom: quad 60 at (172,
                // 36) has corner 0 at (172, 220) and corner 2 at (180, 212).
                v.x = int16_t(x + ((corner == 1 || corner == 2) ? 8 : 0));
                v.y = int16_t(kSize - y - (corner >= 2 ? 8 : 0));
                std::memset(v.colour, 0xFF, 4);
                v.u = corner == 1 || corner == 2 ? 1.0f : 0.0f;
                v.v = corner >= 2 ? 1.0f : 0.0f;
                v.originU = v.originV = 0;
                v.extentU = v.extentV = -32767;
            }
        }
        // Exposes the buffer's address and then marks memory as read, so the compiler cannot drop
        // vertex writes that nothing else looks at.
        benchmark::DoNotOptimize(vertices.data());
        benchmark::ClobberMemory();
    }
    benchState.SetItemsProcessed(benchState.iterations() * kQuadsPerFrame);
}

void WholeFrame(benchmark::State& benchState)
{
    CanvasSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    int64_t draws = 0;
    for (auto _ : benchState) {
        // Reset inside the loop, so the reported counter is the count of the last frame and not a
        // sum over the iterations.
        g_draws = 0;
        setup.context->ClearColour(setup.target.Get(), 0.0f, 0.0f, 0.0f, 1.0f);
        // The state has to be pushed before anything is queued and popped after it; without a
        // target state the batches would be dropped at their flush and the frame would cost too
        // little.
        setup.canvas->PushState(setup.state);
        setup.Queue();
        setup.canvas->PopState();
        setup.canvas->EndFrame();
        // Waits until the frame is really rendered, so the wall clock covers rasterising too.
        // llvmpipe rasterises on worker threads, whose work the processor time of this thread does
        // not include.
        glFinish();
        draws = g_draws;
    }
    benchState.counters["draws per frame"] = double(draws);
}

// Gives 0 when the stage does not compile, having deleted the failed shader, so the caller has
// nothing to free in that case.
GLuint CompileStage(GLenum kind, const char* text)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The reference frame: clear, write the frame's quads into one buffer, upload it, one draw.
void PlainGlFrame(benchmark::State& benchState)
{
    // The canvas itself is not used here; the setup supplies the same context, target and texture
    // that the other side of the pair works with.
    CanvasSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    // The division by 128 is half of kSize, so pixel 0 maps to -1, 128 to 0 and 256 to 1. Changing
    // kSize means changing this text as well.
    const char* vertexText = "#version 330 core\n"
                             "layout(location = 0) in vec2 position;\n"
                             "layout(location = 1) in vec4 colour;\n"
                             "layout(location = 2) in vec2 uv;\n"
                             "out vec4 vColour;\n"
                             "out vec2 vUv;\n"
                             "void main() {\n"
                             "  vColour = colour;\n"
                             "  vUv = uv;\n"
                             "  gl_Position = vec4(position / 128.0 - 1.0, 0.0, 1.0);\n"
                             "}\n";
    // The sampler uniform is left unset. GL starts it at 0, which is texture unit 0, the unit the
    // frame loop binds its texture to.
    const char* fragmentText = "#version 330 core\n"
                               "uniform sampler2D image;\n"
                               "in vec4 vColour;\n"
                               "in vec2 vUv;\n"
                               "out vec4 colour;\n"
                               "void main() { colour = texture(image, vUv) * vColour; }\n";
    GLuint vertexShader = CompileStage(GL_VERTEX_SHADER, vertexText);
    GLuint fragmentShader = CompileStage(GL_FRAGMENT_SHADER, fragmentText);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Deleting an attached shader only marks it; GL frees it when the program goes.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (!linked) {
        glDeleteProgram(program);
        benchState.SkipWithError("the plain program did not link");
        return;
    }

    // Two triangles a quad sharing the diagonal from corner 0 to corner 2: quad 1 gives 4, 5, 6
    // and 4, 6, 7. The indices are 32-bit because 80,000 vertices do not fit in 16 bits.
    std::vector<uint32_t> indices;
    indices.reserve(size_t(kQuadsPerFrame) * 6);
    for (uint32_t quad = 0; quad < uint32_t(kQuadsPerFrame); ++quad)
        for (uint32_t corner : { 0u, 1u, 2u, 0u, 2u, 3u })
            indices.push_back(quad * 4 + corner);
    GLuint arrays = 0;
    GLuint buffers[2] = {};
    glGenVertexArrays(1, &arrays);
    glGenBuffers(2, buffers);
    // Bound before the buffers because the vertex array records the element buffer binding and the
    // attribute layout. The loop then needs neither set again.
    glBindVertexArray(arrays);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    // Each pointer call captures the buffer bound to GL_ARRAY_BUFFER at that moment, so the vertex
    // buffer must be bound first. Positions are not normalised and reach the shader as pixel
    // numbers; colours are, so 0x80 arrives as 128 / 255, about 0.5.
    glVertexAttribPointer(0, 2, GL_SHORT, GL_FALSE, sizeof(CanvasVertex), nullptr);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(CanvasVertex),
                          reinterpret_cast<const void*>(offsetof(CanvasVertex, colour)));
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex),
                          reinterpret_cast<const void*>(offsetof(CanvasVertex, u)));
    for (GLuint attribute = 0; attribute < 3; ++attribute)
        glEnableVertexAttribArray(attribute);

    // Sized for a whole frame, 80,000 vertices, and allocated once, so the loop measures writing
    // and not allocation.
    std::vector<CanvasVertex> vertices(size_t(kQuadsPerFrame) * 4);
    for (auto _ : benchState) {
        glBindFramebuffer(GL_FRAMEBUFFER, setup.target->Name());
        glViewport(0, 0, kSize, kSize);
        // A scissor or depth test left on by earlier work could discard quads and make the
        // reference look cheaper than it is.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < kQuadsPerFrame; ++i) {
            // The same run pattern as Queue, but here a fill differs from an image in vertex
            // colour alone. Both sample the one texture, which is what allows a single draw.
            const bool fill = (i / kRun) % 3 == 0;
            const auto x = int16_t((i * 7) % (kSize - 8));
            const auto y = int16_t((i * 13) % (kSize - 8));
            for (int corner = 0; corner < 4; ++corner) {
                // Quad i owns vertices 4i to 4i + 3, the numbering the index list was built with.
                // Fields the shader does not read are left as they were.
                CanvasVertex& v = vertices[size_t(i) * 4 + size_t(corner)];
                v.x = int16_t(x + ((corner == 1 || corner == 2) ? 8 : 0));
                v.y = int16_t(kSize - y - (corner >= 2 ? 8 : 0));
                static const uint8_t kFillColour[4] = { 0x80, 0xC0, 0xFF, 0xFF };
                static const uint8_t kWhite[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
                std::memcpy(v.colour, fill ? kFillColour : kWhite, 4);
                v.u = corner == 1 || corner == 2 ? 1.0f : 0.0f;
                v.v = corner >= 2 ? 1.0f : 0.0f;
            }
        }
        // Respecifies the whole store each frame, which lets the driver hand out new memory
        // instead of waiting for the previous draw. The buffer keeps its name, so the attribute
        // pointers stay valid.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(CanvasVertex)), vertices.data(),
                     GL_STREAM_DRAW);
        glUseProgram(program);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, setup.textures[0]->Name());
        // GL blends the primitives of one draw in index order, so overlapping quads are layered in
        // the order they were written.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // 120,000 indices; the null pointer is an offset of 0 into the element buffer held by the
        // vertex array.
        glDrawElements(GL_TRIANGLES, GLsizei(indices.size()), GL_UNSIGNED_INT, nullptr);
        glFinish();
    }
    benchState.counters["draws per frame"] = 1;
    // The reference must have drawn: the target cannot still be the clear colour.
    std::vector<uint8_t> pixels(size_t(kSize) * kSize * 4);
    // Reads from the framebuffer the loop left bound, 256 x 256 x 4 = 262,144 bytes, after timing
    // has ended.
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    bool drawn = false;
    // Alpha is left out of the test because the clear already sets it to 1; only red, green or
    // blue above zero proves a quad was drawn. The scan stops at the first such pixel.
    for (size_t i = 0; i < pixels.size() && !drawn; i += 4)
        drawn = pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0;
    // An error marks the run, and RatioReporter passes over runs with errors, so a blank frame
    // does not enter the ratio.
    if (!drawn)
        benchState.SkipWithError("the plain frame drew nothing");
    // These objects are deleted by hand while the context still exists; setup is destroyed at the
    // end of the function and takes the context with it.
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &arrays);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
}

} // namespace

int main(int argc, char** argv)
{
    // The first function is reported as the kiln side and the second as the reference, so swapping
    // them would invert the ratio.
    hvn::bench::RegisterPair("CanvasQueue20000Quads", QueueOnly, PlainQuadWrites);
    hvn::bench::RegisterPair("CanvasFrame20000Quads", WholeFrame, PlainGlFrame);
    return hvn::bench::RunPairs(argc, argv);
}
