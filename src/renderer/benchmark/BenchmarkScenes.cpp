// The scenes that draw over the whole target or upload: fill rate, shader arithmetic and texture
// upload.
#include "renderer/benchmark/BenchmarkScenes.h"

#include "core/FrameClock.h"
#include "core/Matrix44.h"
#include "gl/DrawState.h"
#include "gl/PrimitiveProgramSet.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "gl/TexturedQuad.h"
#include "gl/UniformKey.h"
#include "gl/VertexAttributeLists.h"
#include "shaders/ShaderIncludeResolver.h"

#include <GL/glew.h>

#include <array>
#include <cmath>

namespace hvn {

namespace {

constexpr std::array<float, 16> kSceneIdentity {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr int32_t kSceneColourProgram = 0;
// The ALUPerf stages in the shader library.
constexpr size_t kAluPerfFragment = 0;
constexpr size_t kAluPerfVertex = 1;

// x, y, z, r, g, b, a in triangle-strip order; the top-left corner has no blue.
constexpr std::array<float, 28> kFillRateQuad {
    -1.0f, 1.0f,  0.0f, 1.0f, 1.0f, 0.0f, 0.1f, //
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f, 1.0f, 0.1f, //
    -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.1f, //
    1.0f,  -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.1f, //
};

// These corners run around the quad rather than in strip order, because the scene draws them as an
// indexed triangle list.
constexpr std::array<float, 28> kArithmeticQuad {
    -1.0f, 1.0f,  0.0f, 1.0f, 0.0f, 1.0f, 1.0f, //
    1.0f,  1.0f,  0.0f, 1.0f, 0.0f, 1.0f, 1.0f, //
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, //
    -1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, //
};
// Two triangles that share the diagonal from corner 0 to corner 2.
constexpr std::array<uint16_t, 6> kArithmeticIndices {0, 1, 2, 2, 3, 0};

} // namespace

bool FillRateScene::CreateResources()
{
    if (!m_vertexBuffer.CreateVertexBuffer(sizeof kFillRateQuad, kFillRateQuad.data()))
        return false;
    // Seven floats of four bytes each: position and colour. The stride and count are set only once
    // the buffer exists.
    m_vertexStride = 28;
    m_vertexCount = 4;
    return true;
}

void FillRateScene::ReleaseResources()
{
    m_vertexStride = 0;
    m_vertexCount = 0;
    m_vertexBuffer.Release();
}

// Draws the same quad five times per frame. With both matrices at identity its corners at -1 and 1
// reach the edges of clip space, so each layer spans the whole viewport.
void FillRateScene::Render()
{
    RenderContext* context = Context();
    PrimitiveProgramSet* programs = PrimitiveProgramSet::Instance();
    if (!context || !programs)
        return;
    ShaderProgram& program = programs->Program(kSceneColourProgram);
    DrawState state;
    BuildDrawState(state, program);
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kSceneIdentity.data(), true);
    for (int32_t layer = 0; layer < 5; ++layer) {
        // The matrix is the same for every layer, but it is set and the draw state applied again
        // before each draw, so that work is part of the measured frame.
        program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), kSceneIdentity.data(), true);
        context->ApplyDrawState(state);
        context->DrawArrays(GL_TRIANGLE_STRIP, 0, m_vertexCount);
    }
}

// Builds the quad's buffers first and then the program. Each failure after the first buffer is
// attempted goes through ReleaseResources, so a half-built scene leaves no program behind and
// Render, which tests for one, draws nothing.
bool ShaderArithmeticScene::CreateResources()
{
    RenderDevice* device = RenderDevice::Get();
    if (!device)
        return false;
    if (!m_vertexBuffer.CreateVertexBuffer(sizeof kArithmeticQuad, kArithmeticQuad.data())
        || !m_indexBuffer.Create(sizeof kArithmeticIndices, kArithmeticIndices.data(), GL_UNSIGNED_SHORT)) {
        ReleaseResources();
        return false;
    }
    m_vertexStride = 28;
    m_vertexCount = 4;
    m_indexCount = int32_t(kArithmeticIndices.size());
    // The stage sources are requested for this device's capabilities, which is why a missing
    // device already ended the method above.
    ShaderIncludeResolver& library = ShaderIncludeResolver::Instance();
    String vertex = library.GetStageSource(kAluPerfVertex, device->Caps());
    String fragment = library.GetStageSource(kAluPerfFragment, device->Caps());
    m_program = std::make_unique<ShaderProgram>("ALUPerf");
    // An empty source ends the test before Init, so the program is not built from missing text.
    if (vertex.IsEmpty() || fragment.IsEmpty()
        || !m_program->Init(vertex.CStr(), fragment.CStr(), PositionColourAttributes.data(),
                            int32_t(PositionColourAttributes.size()))) {
        ReleaseResources();
        return false;
    }
    return true;
}

// Also called on a partly built scene, hence the test for a program. Resetting the pointer
// afterwards makes a second call skip Destroy.
void ShaderArithmeticScene::ReleaseResources()
{
    m_vertexStride = 0;
    m_vertexCount = 0;
    m_indexCount = 0;
    // The program goes before the buffers its vertex layout names.
    if (m_program)
        m_program->Destroy();
    m_program.reset();
    m_indexBuffer.Release();
    m_vertexBuffer.Release();
}

void ShaderArithmeticScene::Render()
{
    RenderContext* context = Context();
    if (!context || !m_program)
        return;
    ShaderProgram& program = *m_program;
    DrawState state;
    BuildDrawState(state, program);
    program.SetUniformMat4ByName(MakeUniformKey("uViewProjMat"), kSceneIdentity.data(), true);
    program.SetUniformInt(MakeUniformKey("uViewportWidth"), m_width);
    program.SetUniformInt(MakeUniformKey("uViewportHeight"), m_height);
    double seconds = double(FrameClock::Global().SecondsSinceStart());
    // Only the fraction of the current second is passed on, so the value climbs from 0 towards 1
    // and starts over: 12.75 s gives 0.75.
    program.SetUniformFloat(MakeUniformKey("uT"), float(seconds - std::floor(seconds)));
    Matrix44 matA;
    // Inverse works in place, so it gets a copy and matA itself remains for uMatA.
    Matrix44 matAInverse = matA;
    (void)Matrix44::Inverse(matAInverse);
    program.SetUniformMat4ByName(MakeUniformKey("uMatA"), matA.m, true);
    program.SetUniformMat4ByName(MakeUniformKey("uMatAInv"), matAInverse.m, true);
    std::array<float, 16> world = kSceneIdentity;
    // Scales all three axes by 8 and leaves the last element at 1, which moves the corners from 1
    // to 8 units off the centre.
    world[0] = world[5] = world[10] = 8.0f;
    program.SetUniformMat4ByName(MakeUniformKey("uWorldMat"), world.data(), true);
    DrawTriangleList(*context, state, m_indexCount, 0);
}

TextureUploadScene::TextureUploadScene(const float* owner)
    : GpuBenchmarkScene(kTextureUpload, owner)
    , m_pixels(size_t(kSide) * kSide * 4, 0)
{
}

bool TextureUploadScene::CreateResources()
{
    TextureDesc desc;
    desc.width = kSide;
    desc.height = kSide;
    desc.format = TextureFormatId::kRgba8;
    desc.mipLevels = 1;
    // Only storage is made here; the texels come from Render, whose region and format must match
    // this description.
    return m_texture.CreateStorage(desc);
}

void TextureUploadScene::ReleaseResources()
{
    m_texture.Release();
}

// Uploads the entire image again on every call and draws nothing. A name of 0 means there is no GL
// texture, as before creation, and the upload is skipped.
void TextureUploadScene::Render()
{
    if (m_texture.Name() != 0)
        m_texture.UploadRegion(0, 0, 0, kSide, kSide, TextureFormatId::kRgba8, m_pixels.data());
}

} // namespace hvn
