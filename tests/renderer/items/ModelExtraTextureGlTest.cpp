// A mesh part's extra texture on the software renderer: the lit passes fetch it through the
// texture manager they are given, once, and the part keeps it; a part without one, a view without
// a lit pass and a submission without a manager fetch nothing; a texture still on its way is
// asked for again by the next filing. The source flags follow the device's compressed formats.

#include "core/HeapShared.h"
#include "gl/DeviceCapabilities.h"
#include "gl/GpuTexture.h"
#include "gl/MainContextFixture.h"
#include "models/Model.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/sceneview/RenderView.h"
#include "textures/TextureGroupSource.h"
#include "textures/TextureManager.h"
#include "textures/TextureSource.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// Raw RGBA groups of 2 x 2 texels, counted; `pending` answers every request as on its way.
class ExtraTextureGroups final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive archive, int32_t) override
    {
        if (archive != TextureArchive::Raw)
            return ArchiveStatus::NotFound;
        return pending ? ArchiveStatus::Pending : ArchiveStatus::Ready;
    }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive archive, int32_t group) override
    {
        if (RequestGroup(archive, group) != ArchiveStatus::Ready)
            return ArchiveStatus::Pending;
        ++fetched;
        std::vector<uint8_t> bytes {1, 0, 0, 0, 2, 0, 0, 0, 2};
        bytes.resize(bytes.size() + 2 * 2 * 4, uint8_t(group));
        out = MakeHeapShared<DataBlock>();
        return out->Assign(bytes) ? ArchiveStatus::Ready : ArchiveStatus::NotFound;
    }

    bool pending = false;
    int32_t fetched = 0;
};

class ModelExtraTextureGlTest : public test::MainContextFixture {
protected:
    // One lit box part asking for extra texture `id`, filed by a view of `passes`.
    void File(Model& model, std::initializer_list<uint32_t> passes, TextureManager* manager)
    {
        std::vector<std::unique_ptr<IdlePass>> made;
        RenderView view;
        LookDownZ(view);
        for (uint32_t id : passes) {
            made.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(made.back().get());
        }
        RenderItemLists lists;
        ModelSubmitSettings settings;
        settings.extraTextures = manager;
        settings.extraTextureFlags = TextureSourceFlags::kSourceRgba;
        SubmitModelToRenderLists(model, lists, settings, view, ShaderEffectSet {});
        lists.ReleaseAll();
    }
    static MeshPart& AddPart(Model& model, int32_t extraTextureId)
    {
        model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
        MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
        part.geometry->bounds.min = Vector4f {-50.0f, -50.0f, 450.0f, 0.0f};
        part.geometry->bounds.max = Vector4f {50.0f, 50.0f, 550.0f, 0.0f};
        part.geometry->indexListCount = 1;
        part.surface.extraTextureId = extraTextureId;
        model.bounds = part.geometry->bounds;
        model.BuildPartEffectSets();
        model.state = ModelState::Finalised;
        return part;
    }
};

TEST_F(ModelExtraTextureGlTest, TheLitPassesFetchAPartsExtraTextureOnceAndThePartKeepsIt)
{
    ExtraTextureGroups groups;
    TextureManager manager(groups);
    Model model;
    MeshPart& part = AddPart(model, 7);

    File(model, {2, 4}, &manager);
    ASSERT_TRUE(part.surface.extraTexture) << "passes 2 and 4 fetch the part's texture";
    EXPECT_EQ(groups.fetched, 1) << "the first lit pass fetched it, the second found it held";
    const GpuTexture* held = part.surface.extraTexture.Get();

    // Kept by the part: a manager that has nothing does not take it away, and is not asked.
    ExtraTextureGroups empty;
    empty.pending = true;
    TextureManager other(empty);
    File(model, {4}, &other);
    EXPECT_EQ(part.surface.extraTexture.Get(), held);
    EXPECT_EQ(empty.fetched, 0);
}

TEST_F(ModelExtraTextureGlTest, NothingIsFetchedWithoutAnIdALitPassOrAManager)
{
    ExtraTextureGroups groups;
    TextureManager manager(groups);
    {
        Model model;
        MeshPart& part = AddPart(model, -1);
        File(model, {2, 4}, &manager);
        EXPECT_FALSE(part.surface.extraTexture);
    }
    {
        Model model;
        MeshPart& part = AddPart(model, 7);
        File(model, {0, 3, 5, 9}, &manager);
        EXPECT_FALSE(part.surface.extraTexture) << "only the lit passes fetch";
        File(model, {4}, nullptr);
        EXPECT_FALSE(part.surface.extraTexture);
    }
    EXPECT_EQ(groups.fetched, 0);
}

TEST_F(ModelExtraTextureGlTest, ATextureOnItsWayIsAskedForAgainByTheNextFiling)
{
    ExtraTextureGroups groups;
    groups.pending = true;
    TextureManager manager(groups);
    Model model;
    MeshPart& part = AddPart(model, 9);
    File(model, {4}, &manager);
    EXPECT_FALSE(part.surface.extraTexture);
    groups.pending = false;
    File(model, {4}, &manager);
    EXPECT_TRUE(part.surface.extraTexture);
    EXPECT_EQ(groups.fetched, 1);
}

TEST(ModelExtraTextureFlags, TheSourceFollowsTheDevicesCompressedFormatsAndItsSrgbSampling)
{
    using namespace TextureSourceFlags;
    const struct {
        bool s3tc;
        bool etc2;
        bool srgb;
        uint32_t flags;
    } cases[] = {
        {false, false, false, kSourceRgba},
        {false, false, true, kSourceRgba | kSourceSrgb},
        {true, false, false, kSourceDxt1},
        {true, false, true, kSourceDxt1 | kSourceSrgb},
        {false, true, false, kSourceKtx},
        {false, true, true, kSourceKtx | kSourceSrgb},
        {true, true, false, kSourceDxt1},
    };
    for (const auto& c : cases) {
        DeviceCapabilities caps;
        caps.s3tc = c.s3tc;
        caps.etc2 = c.etc2;
        caps.srgbTextures = c.srgb;
        EXPECT_EQ(ExtraTextureFlags(caps), c.flags) << c.s3tc << c.etc2 << c.srgb;
    }
    // The three source values the flag combinations stand for.
    EXPECT_EQ(kSourceRgba | kSourceSrgb, 160u);
    EXPECT_EQ(kSourceDxt1 | kSourceSrgb, 129u);
    EXPECT_EQ(kSourceKtx | kSourceSrgb, 132u);
}

} // namespace
} // namespace hvn
