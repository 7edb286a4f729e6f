// The renderer's particle draw context: made over the shared particle format and quad indices once
// they exist, a device listener while it lives, and gone before the shared geometry it draws with.

#include "renderer/particles/ParticleDrawContext.h"

#include "../passes/RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace hvn {
namespace {

class ParticleContextGlTest : public test::RendererGlFixture {
protected:
    void SetUp() override
    {
        (void)VertexLayoutRegistry::CreateInstance();
        RendererGlFixture::SetUp();
    }

    void TearDown() override
    {
        RendererGlFixture::TearDown();
        VertexLayoutRegistry::DestroyInstance();
    }

    bool Listens(const DeviceListener* listener) const
    {
        const std::vector<DeviceListener*> listeners = device->CopyListeners();
        return std::find(listeners.begin(), listeners.end(), listener) != listeners.end();
    }
};

TEST_F(ParticleContextGlTest, TheContextDrawsWithTheSharedParticleGeometryAndListensWhileItLives)
{
    // Before the shared geometry exists the context has nothing to draw with.
    ParticleDrawContext* early = &renderer->ParticleContext();
    EXPECT_FALSE(early->CanDraw());
    EXPECT_TRUE(Listens(early));

    ASSERT_TRUE(renderer->CreateSharedGeometry());
    ParticleDrawContext& context = renderer->ParticleContext();
    EXPECT_TRUE(context.CanDraw());
    EXPECT_TRUE(Listens(&context));
    const ParticleGeometry& particles = renderer->Geometry()->Particles();
    EXPECT_EQ(context.atlasTextureUnit, int32_t(particles.textureUnits[0]));
    EXPECT_EQ(context.atlasSettingsTextureUnit, int32_t(particles.textureUnits[1]));
    EXPECT_EQ(&renderer->ParticleContext(), &context);

    const DeviceListener* listener = &context;
    renderer->ReleaseSharedGeometry();
    EXPECT_FALSE(Listens(listener));
    renderer.reset();
}

// Each batch draws from a vertex buffer of its own in the shared particle geometry's list, holding
// that batch's vertices; the renderer's frame end ages the list, and the seventh frame after a
// draw hands its buffer back to the vertex pool. A device loss empties the list.
TEST_F(ParticleContextGlTest, EachBatchGetsABufferOfItsOwnThatTheSeventhFrameEndGivesBack)
{
    ASSERT_TRUE(renderer->CreateSharedGeometry());
    ParticleDrawContext& particles = renderer->ParticleContext();
    ASSERT_TRUE(particles.CanDraw());
    InstanceBufferSet& buffers = renderer->Geometry()->Particles().vertexBuffers;
    ASSERT_EQ(buffers.Count(), 0u);

    std::span<ParticleVertex> vertices = particles.Vertices();
    for (size_t i = 0; i < 12; ++i)
        vertices[i].position[0] = float(i) + 0.5f;
    DrawState drawState;
    particles.DrawBatch(*context, drawState, 3);
    for (size_t i = 0; i < 8; ++i)
        vertices[i].position[0] = -float(i);
    particles.DrawBatch(*context, drawState, 2);
    drawState.Release();
    ASSERT_EQ(buffers.Count(), 2u);
    EXPECT_NE(buffers.Buffer(0).Name(), buffers.Buffer(1).Name());
    EXPECT_EQ(buffers.Buffer(0).Size(), 3u * 4u * sizeof(ParticleVertex));
    EXPECT_EQ(buffers.Buffer(1).Size(), 2u * 4u * sizeof(ParticleVertex));
    // The first draw's buffer still holds its own vertices after the second draw filled the array.
    std::vector<ParticleVertex> first(12);
    glBindBuffer(GL_ARRAY_BUFFER, buffers.Buffer(0).Name());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(first.size() * sizeof(ParticleVertex)), first.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].position[0], float(i) + 0.5f) << i;

    for (int frame = 0; frame < 6; ++frame)
        renderer->ReleaseRetiredResources();
    EXPECT_EQ(buffers.Count(), 2u);
    renderer->ReleaseRetiredResources();
    EXPECT_EQ(buffers.Count(), 0u);

    DrawState again;
    particles.DrawBatch(*context, again, 1);
    again.Release();
    EXPECT_EQ(buffers.Count(), 1u);
    renderer->OnDeviceReset(0);
    EXPECT_EQ(renderer->Geometry() != nullptr ? renderer->Geometry()->Particles().vertexBuffers.Count() : 0u, 0u);
    renderer.reset();
}

} // namespace
} // namespace hvn
