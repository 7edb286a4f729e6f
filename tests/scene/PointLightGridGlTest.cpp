// The point-light grid texture on a real device: made once with the model's image (read back
// byte for byte), sampled without filtering, updated in place when the lights change.
#include "LightGridReference.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "scene/PointLightGrid.h"
#include "scene/SceneNodePools.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>

namespace hvn::test {
namespace {

std::vector<uint8_t> ReadTexture(uint32_t name)
{
    std::vector<uint8_t> pixels(PointLightGridLayout::kBytes, 0xCD);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

class PointLightGridGlTest : public MainContextFixture {};

TEST_F(PointLightGridGlTest, TheTextureHoldsTheModelImageAndFollowsChanges)
{
    ASSERT_TRUE(SceneNodePools::Acquire());
    LightGridReference reference;
    ASSERT_TRUE(reference.Load(KILN_LIGHT_GRID));
    auto image = std::make_unique<PointLightGridImage>();
    auto fill = [&] {
        return FillPointLightGridImage(*image, reference.lights.data(), reference.lights.size(), reference.own,
                                       reference.offsets.data());
    };
    {
        PointLightGrid grid;
        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::Created);
        ASSERT_TRUE(grid.texture);
        ASSERT_NE(grid.texture->Name(), 0u);
        EXPECT_STREQ(grid.texture->DebugLabel(), "MapSquarePointLightGridTexture");
        EXPECT_EQ(grid.texture->Desc().width, 256u);
        EXPECT_EQ(grid.texture->Desc().height, 128u);
        EXPECT_EQ(grid.texture->CurrentSampler().filter, 0u);
        EXPECT_TRUE(ReadTexture(grid.texture->Name()) == reference.image);

        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::None);
        reference.lights[0]->Node()->SetLocalPosition(Vector3f {1.0f, 2.0f, 3.0f});
        EXPECT_EQ(grid.UploadImage(*image, fill()), PointLightGrid::Upload::Updated);
        const std::vector<uint8_t> changed = ReadTexture(grid.texture->Name());
        EXPECT_TRUE(std::equal(changed.begin(), changed.end(), image->begin()));
        EXPECT_FALSE(changed == reference.image);
        grid.Release(0, 0);
    }
    reference.Release();
    SceneNodePools::Release();
}

} // namespace
} // namespace hvn::test
