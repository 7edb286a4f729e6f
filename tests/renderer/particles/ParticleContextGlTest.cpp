// The renderer's particle draw context: made over the shared particle format and quad indices once
// they exist, a device listener while it lives, and gone before the shared geometry it draws with.

#include "renderer/particles/ParticleDrawContext.h"

#include "../passes/RendererGlFixture.h"
#include "gl/DrawState.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/VertexArray.h"
#include "gl/VertexLayout.h"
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

// The shared particle geometry keeps two draw descriptions over its quad index buffer; the
// context's draws go through the first, whose index binding stays cached from draw to draw. A
// description drops its cached binding (array and buffer name) when the buffer's generation stamp
// differs from the one it saw, or always with bit 0 (direct attributes); a release empties both
// and a restore points them at the new buffer.
TEST_F(ParticleContextGlTest, TheDrawsGoThroughTheSharedDescriptionsWhoseIndexBindingFollowsTheBuffer)
{
    ASSERT_TRUE(renderer->CreateSharedGeometry());
    ParticleGeometry& geometry = renderer->Geometry()->Particles();
    ASSERT_NE(geometry.indexBuffer.Name(), 0u);
    EXPECT_EQ(geometry.indexBuffer.IndexCount(), ParticleGeometry::kMaxIndices);
    for (const VertexLayout& description : geometry.draws) {
        EXPECT_EQ(description.format, &geometry.format);
        EXPECT_EQ(description.indexBuffer, &geometry.indexBuffer);
        EXPECT_EQ(description.indexBufferName, geometry.indexBuffer.Name());
        EXPECT_EQ(description.indexBufferGeneration, geometry.indexBuffer.generation);
        EXPECT_EQ(description.flags, 0u);
    }

    ParticleDrawContext& particles = renderer->ParticleContext();
    ASSERT_TRUE(particles.CanDraw());
    DrawState drawState;
    particles.DrawBatch(*context, drawState, 2);
    EXPECT_EQ(drawState.vertexLayout, &geometry.draws[0]);
    GLint boundIndices = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &boundIndices);
    EXPECT_EQ(GLuint(boundIndices), geometry.indexBuffer.Name());
    ASSERT_EQ(geometry.vertexBuffers.Count(), 1u);
    EXPECT_EQ(geometry.draws[0].vertexBuffers[0], &geometry.vertexBuffers.Buffer(0));
    drawState.Release();

    // A live cached array stays while nothing changed, and goes on a new generation under the
    // same GL name or with bit 0 set.
    VertexLayout& second = geometry.draws[1];
    auto giveLiveArray = [&] {
        second.vertexArray = VertexArray::Make();
        second.vertexArray->Create(*context);
        ASSERT_NE(second.vertexArray->name, 0u);
    };
    giveLiveArray();
    second.RefreshIndexBinding();
    EXPECT_TRUE(second.vertexArray);
    const uint64_t made = geometry.indexBuffer.generation;
    geometry.indexBuffer.generation = made + 1;
    second.RefreshIndexBinding();
    EXPECT_FALSE(second.vertexArray);
    EXPECT_EQ(second.indexBufferGeneration, made + 1);
    EXPECT_EQ(second.indexBufferName, geometry.indexBuffer.Name());
    geometry.indexBuffer.generation = made;
    second.RefreshIndexBinding();
    giveLiveArray();
    second.flags = VertexLayout::kDirectAttributes;
    second.RefreshIndexBinding();
    EXPECT_FALSE(second.vertexArray);
    second.flags = 0;

    renderer->Geometry()->Release();
    for (const VertexLayout& description : geometry.draws) {
        EXPECT_EQ(description.indexBuffer, nullptr);
        EXPECT_EQ(description.format, nullptr);
        EXPECT_FALSE(description.vertexArray);
    }
    // Until the geometry is made again a draw through the emptied description does nothing.
    DrawState lost;
    particles.DrawBatch(*context, lost, 1);
    EXPECT_EQ(lost.vertexLayout, nullptr);
    renderer->Geometry()->RestoreDeviceResources();
    ASSERT_NE(geometry.indexBuffer.Name(), 0u);
    for (const VertexLayout& description : geometry.draws) {
        EXPECT_EQ(description.indexBuffer, &geometry.indexBuffer);
        EXPECT_EQ(description.indexBufferName, geometry.indexBuffer.Name());
    }
    renderer.reset();
}

} // namespace
} // namespace hvn
