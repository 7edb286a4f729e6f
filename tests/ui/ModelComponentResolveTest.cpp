#include "core/HeapShared.h"
#include "gl/RenderDevice.h"
#include "models/Model.h"
#include "models/requests/ModelRequest.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelSourceHost.h"

#include <gtest/gtest.h>

#include <map>

namespace hvn {
namespace {

// A source answering from a table: models by file id and by item (variant, count threshold
// picked by the test), definition models, keyed records; everything counted.
class FakeModelSource final : public ModelSourceHost {
public:
    bool IsModelRenderingEnabled() override { return renderingEnabled; }
    ArchiveStatus RequestItemModel(int32_t itemId, int32_t count, bool, AssetHandle& handle, int32_t& variantId) override
    {
        ++itemRequests;
        lastItemCount = count;
        if (itemStatus != ArchiveStatus::Ready)
            return itemStatus;
        auto found = itemModels.find(count);
        if (found == itemModels.end())
            return ArchiveStatus::NotFound;
        variantId = itemId * 100 + count;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }
    ArchiveStatus BuildModelFile(const ModelComponent& component, SharedPtr<Model>& out) override
    {
        ++fileBuilds;
        if (fileStatus != ArchiveStatus::Ready)
            return fileStatus;
        out = MakeModel();
        lastBuiltId = component.modelId;
        return ArchiveStatus::Ready;
    }
    ArchiveStatus RequestDefinitionModel(int32_t, bool secondaryList, const ModelCustomisation*,
                                         AssetHandle& handle) override
    {
        ++definitionRequests;
        lastSecondary = secondaryList;
        handle.Assign(definitionModel);
        return ArchiveStatus::Ready;
    }
    bool HasKeyedRecord(int32_t key) override { return key == keyedRecord; }
    bool FindCharacter(int32_t index, std::string& name, bool& ownIndex) override
    {
        auto found = characters.find(index);
        if (found == characters.end())
            return false;
        name = found->second;
        ownIndex = index == localIndex;
        return true;
    }

    ArchiveStatus RequestCharacterModel(int32_t index, AssetHandle& handle) override
    {
        ++characterRequests;
        auto found = characterModels.find(index);
        if (found == characterModels.end())
            return ArchiveStatus::NotFound;
        if (!found->second)
            return ArchiveStatus::Pending;
        handle.Assign(found->second);
        return ArchiveStatus::Ready;
    }

    static SharedPtr<Model> MakeModel()
    {
        SharedPtr<Model> model = MakeHeapShared<Model>();
        model->InitEmpty();
        return model;
    }

    bool renderingEnabled = true;
    ArchiveStatus fileStatus = ArchiveStatus::Ready;
    ArchiveStatus itemStatus = ArchiveStatus::Ready;
    std::map<int32_t, SharedPtr<Model>> itemModels;
    SharedPtr<Model> definitionModel = MakeModel();
    int32_t keyedRecord = 55;
    std::map<int32_t, std::string> characters;
    // Null: still being built.
    std::map<int32_t, SharedPtr<Model>> characterModels;
    int32_t characterRequests = 0;
    int32_t localIndex = 3;
    int32_t fileBuilds = 0;
    int32_t itemRequests = 0;
    int32_t definitionRequests = 0;
    int32_t lastItemCount = -1;
    int32_t lastBuiltId = -1;
    bool lastSecondary = false;
};

struct ResolveFixture {
    ComponentPtr made = MakeRecordComponent(nullptr, 6, 0);
    ModelComponent& m = *static_cast<ModelComponent*>(made.Get());
    FakeModelSource host;
};

TEST(ModelComponentResolve, AModelFileIsBuiltOncePerChangeAndDrawnAsACopy)
{
    ResolveFixture f;
    f.m.modelId = -1;
    EXPECT_FALSE(f.m.ResolveModel(f.host)) << "kind 1 with id -1 draws nothing";
    EXPECT_EQ(f.host.fileBuilds, 0);
    EXPECT_EQ(f.m.modelDirty, 0);

    f.m.SetModelId(12);
    f.host.fileStatus = ArchiveStatus::Pending;
    EXPECT_FALSE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.modelDirty, 1) << "still waiting for the file";
    f.host.fileStatus = ArchiveStatus::Ready;
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.resolvedId, 12);
    EXPECT_EQ(f.m.modelDirty, 0);
    EXPECT_FALSE(f.m.modelHandle.HoldsAnything()) << "the built model is let go once copied";
    const Model* shown = f.m.shownModel.Get();
    const int32_t builds = f.host.fileBuilds;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.host.fileBuilds, builds) << "not decoded again while nothing changed";
    EXPECT_EQ(f.m.shownModel.Get(), shown);

    // A missing file leaves the previous model on screen and keeps asking.
    f.m.SetRecolour(0, 1, 2);
    f.host.fileStatus = ArchiveStatus::NotFound;
    EXPECT_FALSE(f.m.ResolveModel(f.host)) << "a recolour drops the model it replaces";
    EXPECT_EQ(f.m.modelDirty, 1);
}

TEST(ModelComponentResolve, ACountChangeKeepsTheOldModelUntilTheNewVariantIsBuilt)
{
    ResolveFixture f;
    const SharedPtr<Model> one = FakeModelSource::MakeModel();
    const SharedPtr<Model> seven = FakeModelSource::MakeModel();
    f.host.itemModels[1] = one;
    f.m.SetItemId(40);
    f.m.SetItemCount(1);
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.resolvedId, 4001);
    const Model* first = f.m.shownModel.Get();
    EXPECT_NE(first, one.Get()) << "a private copy";

    f.m.SetItemCount(7);
    EXPECT_EQ(f.m.shownModel.Get(), first);
    f.host.itemStatus = ArchiveStatus::Pending;
    EXPECT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_EQ(f.m.shownModel.Get(), first) << "the old model stays while the variant loads";
    EXPECT_EQ(f.host.lastItemCount, 7);
    f.host.itemStatus = ArchiveStatus::Ready;
    f.host.itemModels[7] = seven;
    ASSERT_TRUE(f.m.ResolveModel(f.host));
    EXPECT_NE(f.m.shownModel.Get(), first);
    EXPECT_EQ(f.m.resolvedId, 4007);

    // A new item drops the model at once.
    f.m.SetItemId(41);
    EXPECT_FALSE(f.m.shownModel);
}

TEST(ModelComponentResolve, DeviceLossEmptiesAndTheNextDrawRebuilds)
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    {
        ResolveFixture f;
        f.m.SetModelId(12);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        device.NotifyDeviceReset(0);
        EXPECT_FALSE(f.m.shownModel);
        EXPECT_EQ(f.m.modelDirty, 1);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.fileBuilds, 2);
    }
    RenderDevice::DestroySingleton();
}

TEST(ModelComponentResolve, OtherKinds)
{
    {
        // A stack of ten; the installed model stays when the kind is switched off.
        ResolveFixture f;
        f.host.itemModels[10] = FakeModelSource::MakeModel();
        f.m.modelSourceKind = 4;
        f.m.modelId = 3;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, 310);
        f.m.modelSourceKind = 0;
        f.m.ResetSource();
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.modelDirty, 1);
    }
    {
        // Definitions are asked every draw, dirty or not.
        ResolveFixture f;
        f.m.SetModelKind(6);
        f.m.SetModelId(384);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_TRUE(f.host.lastSecondary);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.definitionRequests, 2);
        EXPECT_EQ(f.m.resolvedId, 384);
    }
    for (int32_t kind : {8, 9}) {
        SCOPED_TRACE(kind);
        ResolveFixture f;
        f.m.SetModelKind(kind);
        f.m.SetModelId(55);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, kind == 9 ? (55 | 0x10000) : 55);
        f.m.SetModelId(56);
        EXPECT_FALSE(f.m.ResolveModel(f.host)) << "no record: nothing";
    }
    {
        // With model rendering off nothing is resolved: the installed model is drawn.
        ResolveFixture f;
        f.m.SetModelId(12);
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        f.host.renderingEnabled = false;
        f.m.SetModelId(13);
        EXPECT_FALSE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.host.fileBuilds, 1);
    }
}

TEST(ModelComponentResolve, NameHashTakesBytesAsSigned)
{
    EXPECT_EQ(ModelSource::NameHash(""), 0);
    EXPECT_EQ(ModelSource::NameHash("Ab"), 65 * 31 + 98);
    EXPECT_EQ(ModelSource::NameHash("\xe9"), -23);
    // 31^7 and more wrap in 32 bits.
    uint32_t h = 0;
    for (char c : std::string("Zezima the Great"))
        h = h * 31u + uint32_t(uint8_t(c));
    EXPECT_EQ(ModelSource::NameHash("Zezima the Great"), int32_t(h));
}

// A character kind shows something only while its character is there and, for another player's
// slot, still the player it was set up for; the old model is not kept otherwise.
TEST(ModelComponentResolve, CharactersMustStillBeTheOnesSetUpFor)
{
    struct Case {
        const char* name;
        int32_t index;
        const char* character;  // null: no character at that index
        bool drawn;
    };
    const Case cases[] = {
        {"the same player", 5, "Bob", true},
        {"another player in the slot", 5, "Rob", false},
        {"nobody in the slot", 5, nullptr, false},
        {"the local player's own index", 3, "Someone", true},
        {"the local player", -1, "Anyone", true},
        {"an extra character", -4, "Other", true},
        {"no extra character", -4, nullptr, false},
    };
    for (int32_t kind : {3, 5, 7}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(kind));
            ResolveFixture f;
            f.m.SetModelId(12);
            ASSERT_TRUE(f.m.ResolveModel(f.host));
            // The source changes the way the server's changes write it: the model on screen stays.
            f.m.modelSourceKind = kind;
            f.m.modelId = c.index;
            f.m.ownerNameHash = ModelSource::NameHash("Bob");
            if (c.character != nullptr)
                f.host.characters[c.index] = c.character;
            EXPECT_EQ(f.m.ResolveModel(f.host), c.drawn);
            EXPECT_TRUE(f.m.shownModel) << "only not drawn; dropping is the setters'";
        }
    }
}

// A character kind shows a copy of its character's appearance build, copied once per build: the
// same build is not copied again, a new one (the appearance changed) replaces it, and while the
// next build is on its way the old copy stays.
TEST(ModelComponentResolve, CharacterKindsShowTheirCharactersBuildAndFollowItsChanges)
{
    for (int32_t kind : {3, 5, 7}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        ResolveFixture f;
        f.m.SetModelKind(kind);
        f.m.SetModelId(-1);
        f.m.ownerNameHash = 0x12;
        f.host.characters[-1] = "Me";
        SharedPtr<Model> first = FakeModelSource::MakeModel();
        first->modelId = 0x345;
        f.host.characterModels[-1] = SharedPtr<Model>();
        EXPECT_FALSE(f.m.ResolveModel(f.host)) << "nothing while the first build is on its way";
        f.host.characterModels[-1] = first;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.resolvedId, kind == 7 ? 0x120345 : 0x345);
        EXPECT_EQ(f.m.modelDirty, 0);
        const Model* shown = f.m.shownModel.Get();
        EXPECT_NE(shown, first.Get()) << "a private copy is drawn";
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.shownModel.Get(), shown) << "the same build is not copied again";
        EXPECT_FALSE(f.m.modelHandle.HoldsAnything());

        // The appearance changes: its next build replaces the copy once it is there.
        f.host.characterModels[-1] = SharedPtr<Model>();
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_EQ(f.m.shownModel.Get(), shown) << "the old look stays while the new one builds";
        SharedPtr<Model> second = FakeModelSource::MakeModel();
        second->modelId = 0x346;
        f.host.characterModels[-1] = second;
        ASSERT_TRUE(f.m.ResolveModel(f.host));
        EXPECT_NE(f.m.shownModel.Get(), shown);
        EXPECT_EQ(f.m.resolvedId, kind == 7 ? 0x120346 : 0x346);

        // A device loss drops the copy and the next draw copies the build again.
        f.m.InvalidateModel();
        EXPECT_FALSE(f.m.shownModel);
        EXPECT_TRUE(f.m.ResolveModel(f.host));
    }
}

} // namespace
} // namespace hvn
