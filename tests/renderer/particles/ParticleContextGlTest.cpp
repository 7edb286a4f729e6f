// The renderer's particle draw context: made over the shared particle format and quad indices once
// they exist, a device listener while it lives, and gone before the shared geometry it draws with.

#include "renderer/particles/ParticleDrawContext.h"

#include "../passes/RendererGlFixture.h"
#include "gl/RenderDevice.h"
#include "gl/VertexLayoutRegistry.h"
#include "renderer/Renderer.h"
#include "renderer/SharedGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
} // namespace hvn
