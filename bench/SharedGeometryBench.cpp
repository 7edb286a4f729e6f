// The renderer's shared world geometry on llvmpipe: SharedGeometry::Create (the formats entered in
// the layout registry, the particle index buffer, the scattering quad, the light-volume sphere's
// two buffers, its 96 x 16 depth target and nine pooled read-backs of one 96 x 16 colour target
// each, sharing that depth) beside plain GL making and filling the same buffers, textures and
// framebuffers from arrays made beforehand; then a release and restore of the set beside the same
// plain deletions and creations. Both wait for the GPU at the end of each round.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/SortedIdTable.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderDevice.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/QuadIndices.h"
#include "renderer/SceneLightSet.h"
#include "renderer/SharedGeometry.h"

#include <GL/glew.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#    include <sanitizer/lsan_interface.h>
#endif

namespace hvn {
namespace {

// A llvmpipe main context with the predefined states and the layout registry.
class SharedGeometryBenchContext {
public:
    // The context comes first because the predefined states and the registry are made on top of
    // it. If it fails, the constructor returns early and ok stays false, which callers must check
    // before any GL work.
    SharedGeometryBenchContext()
    {
        // Mesa reads these variables while it loads a driver, so they have to be set before the
        // context is created. The final 1 replaces values already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_main = std::make_unique<bench::DirectMainContext>();
        if (!m_main->Ok())
            return;
        PredefinedStates::CreateInstance();
        (void)VertexLayoutRegistry::CreateInstance();
        ok = true;
    }
    // This also runs after a failed construction, so each DestroyInstance call may meet an
    // instance that was never made here. The context goes last because GL objects can only be
    // deleted while it exists.
    ~SharedGeometryBenchContext()
    {
        VertexLayoutRegistry::DestroyInstance();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PixelUnpackBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        m_main.reset();
    }
    bool ok = false;

private:
    std::unique_ptr<bench::DirectMainContext> m_main;
};

// The same objects in plain GL.
class SharedGeometryPlainGl {
public:
    SharedGeometryPlainGl()
    {
        ShortArray quads;
        FillQuadIndices(quads, ParticleGeometry::kQuads);
        m_particleIndices.assign(quads.Data(), quads.Data() + quads.Count());
        Vec3Array positions;
        Vec3Array normals;
        BuildSphereVertices(positions, normals, SceneLightSet::kSegments, SceneLightSet::kRings);
        // Each vertex takes six floats, the position followed by the normal. Vertex 2 thus starts
        // at float 12 and its normal at float 15.
        m_sphere.resize(size_t(positions.Count()) * 6);
        for (size_t k = 0; k < positions.Count(); ++k) {
            // Twelve bytes are the three floats of one vector.
            std::memcpy(&m_sphere[k * 6], &positions[k], 12);
            std::memcpy(&m_sphere[k * 6 + 3], &normals[k], 12);
        }
        BuildSphereIndices(m_sphereIndices, 0, SceneLightSet::kSegments, SceneLightSet::kRings);
    }

    // The depth texture is made ahead of the colour targets because every later framebuffer
    // attaches it too. Each call overwrites the stored names, so a Release has to come between two
    // calls or the earlier objects leak.
    void Create()
    {
        glGenBuffers(GLsizei(m_buffers.size()), m_buffers.data());
        Fill(GL_ELEMENT_ARRAY_BUFFER, m_buffers[0], m_particleIndices.size() * sizeof(int16_t),
             m_particleIndices.data(), GL_STATIC_DRAW);
        // Zeroes are enough for the quad, since this class only uploads it and never draws from
        // it.
        const std::array<uint8_t, 128> quad {};
        Fill(GL_ARRAY_BUFFER, m_buffers[1], quad.size(), quad.data(), GL_DYNAMIC_DRAW);
        Fill(GL_ARRAY_BUFFER, m_buffers[2], m_sphere.size() * sizeof(float), m_sphere.data(), GL_DYNAMIC_DRAW);
        Fill(GL_ELEMENT_ARRAY_BUFFER, m_buffers[3], m_sphereIndices.size() * sizeof(uint32_t), m_sphereIndices.data(),
             GL_STATIC_DRAW);
        // The target is six units wide and one high: a unit of 16 gives 96 x 16.
        const GLsizei width = 6 * SceneLightSet::kReadbackUnit;
        const GLsizei height = SceneLightSet::kReadbackUnit;
        glGenTextures(GLsizei(m_textures.size()), m_textures.data());
        glGenFramebuffers(GLsizei(m_frameBuffers.size()), m_frameBuffers.data());
        glBindTexture(GL_TEXTURE_2D, m_textures[0]);
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffers[0]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_textures[0], 0);
        (void)glCheckFramebufferStatus(GL_FRAMEBUFFER);
        // Index 0 is the depth texture, so colour textures start at 1. Texture i belongs to
        // framebuffer i, and with nine read-backs i runs from 1 to 9.
        for (size_t i = 1; i < m_textures.size(); ++i) {
            glBindTexture(GL_TEXTURE_2D, m_textures[i]);
            glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
            glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_textures[i], 0);
            // All the framebuffers share this one depth texture, which is why the colour textures
            // are given the same width and height.
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_textures[0], 0);
            (void)glCheckFramebufferStatus(GL_FRAMEBUFFER);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Framebuffers go first because GL keeps a deleted texture's storage while an unbound
    // framebuffer still has it attached.
    void Release()
    {
        glDeleteFramebuffers(GLsizei(m_frameBuffers.size()), m_frameBuffers.data());
        glDeleteTextures(GLsizei(m_textures.size()), m_textures.data());
        glDeleteBuffers(GLsizei(m_buffers.size()), m_buffers.data());
    }

private:
    static void Fill(GLenum target, GLuint name, size_t bytes, const void* data, GLenum usage)
    {
        // The buffer is bound only for the upload, so no later call can change it through a
        // leftover binding.
        glBindBuffer(target, name);
        glBufferData(target, GLsizeiptr(bytes), data, usage);
        glBindBuffer(target, 0);
    }

    std::vector<int16_t> m_particleIndices;
    std::vector<float> m_sphere;
    std::vector<uint32_t> m_sphereIndices;
    // Particle indices, scattering quad, sphere vertices, sphere indices.
    std::array<GLuint, 4> m_buffers {};
    // The depth texture, then one colour texture per pooled read-back.
    std::array<GLuint, 1 + SceneLightSet::kPooledReadbacks> m_textures {};
    std::array<GLuint, 1 + SceneLightSet::kPooledReadbacks> m_frameBuffers {};
};

void CreateOurs(benchmark::State& state)
{
    // The context is declared before the geometry and so is destroyed after it, which leaves GL
    // available to the geometry's destructor.
    SharedGeometryBenchContext context;
    if (!context.ok) {
        state.SkipWithError("no llvmpipe context");
        return;
    }
    SortedIdTable units;
    units.Reset(16);
    SharedGeometry geometry(units, false);
    for (auto _ : state) {
        // The function returns at once after an error, since the benchmark library requires the
        // loop to be left after SkipWithError.
        if (!geometry.Create()) {
            state.SkipWithError("the shared geometry could not be made");
            return;
        }
        // GL may queue work and return early, so this wait puts the GPU's share of the creation
        // inside the timed span.
        glFinish();
        state.PauseTiming();
        geometry.Release();
        // The deletions are finished while the clock is stopped. Otherwise their cost could spill
        // into the next round's creation.
        glFinish();
        state.ResumeTiming();
    }
}

void CreatePlain(benchmark::State& state)
{
    SharedGeometryBenchContext context;
    if (!context.ok) {
        state.SkipWithError("no llvmpipe context");
        return;
    }
    // The arrays are computed here, before the loop, and reused by every round.
    SharedGeometryPlainGl plain;
    for (auto _ : state) {
        plain.Create();
        glFinish();
        // The pauses match those in CreateOurs, so their overhead falls on both sides alike.
        state.PauseTiming();
        plain.Release();
        glFinish();
        state.ResumeTiming();
    }
}

// The set is created once outside the loop. Every round then releases and restores it with the
// clock running, so deletion counts here, unlike in CreateOurs.
void RestoreOurs(benchmark::State& state)
{
    SharedGeometryBenchContext context;
    if (!context.ok) {
        state.SkipWithError("no llvmpipe context");
        return;
    }
    SortedIdTable units;
    units.Reset(16);
    SharedGeometry geometry(units, false);
    if (!geometry.Create()) {
        state.SkipWithError("the shared geometry could not be made");
        return;
    }
    for (auto _ : state) {
        geometry.ReleaseDeviceResources();
        geometry.RestoreDeviceResources();
        glFinish();
    }
    // The result is read once after the loop, which keeps the check out of the timing.
    if (!geometry.LastResult())
        state.SkipWithError("the restore failed");
    geometry.Release();
}

// Each round begins and ends with one complete set in place, so the Create before the loop and the
// Release after it balance.
void RestorePlain(benchmark::State& state)
{
    SharedGeometryBenchContext context;
    if (!context.ok) {
        state.SkipWithError("no llvmpipe context");
        return;
    }
    SharedGeometryPlainGl plain;
    plain.Create();
    for (auto _ : state) {
        plain.Release();
        plain.Create();
        glFinish();
    }
    // The class has no destructor that frees GL names, so the last set is released by hand while
    // the context still exists.
    plain.Release();
}

} // namespace
} // namespace hvn

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's draw path keeps small records of its own that LeakSanitizer reports at exit.
    __lsan_disable();
#endif
    hvn::bench::RegisterPair("shared geometry created", hvn::CreateOurs, hvn::CreatePlain);
    hvn::bench::RegisterPair("shared geometry released and restored", hvn::RestoreOurs, hvn::RestorePlain);
    return hvn::bench::RunPairs(argc, argv);
}
