// The model components of the running client's interfaces take their models from the served
// test world: a model file of the models archive (the two-tone box) built by the component's own
// path, an item shown as a stack of ten (its count variant), an item with a count, and a
// character definition's model list built on the asset queue; a model the archive lacks and a
// character that is not there show nothing.

#include "app/AppDrawServices.h"
#include "app/AppInterfaces.h"
#include "app/KilnApp.h"
#include "models/Model.h"
#include "ui/BasicComponents.h"
#include "ui/InterfaceStore.h"
#include "ui/ModelSourceHost.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace hvn {
namespace {

class AppModelSourcesTest : public kiln_test::AppServedTreeTest {
protected:
    AppModelSourcesTest() : AppServedTreeTest("kiln-appmodelsources") {}
};

struct ModelSourcesCase {
    const char* name;
    int32_t kind;
    int32_t modelId;
    int32_t itemId;
    int32_t itemCount;
    // What the component shows once resolved, its resolved id and model file.
    int32_t resolvedId;
    uint32_t modelFile;
};

TEST_F(AppModelSourcesTest, ServedModelsResolveIntoTheComponentsAndMissingSourcesShowNothing)
{
    GiveTreeKey(KILN_APP_WORLD_TREE);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_TREE) + "/defs"}));
    const Json::Value world = ServedWorld(KILN_APP_WORLD_TREE);
    const Json::Value& items = world["items"];
    ASSERT_TRUE(items["icon"].isObject() && items["stack"].isObject()) << "the builder describes no box items";
    const int32_t boxModel = items["icon"]["model"].asInt();
    const int32_t boxItem = items["icon"]["id"].asInt();
    const int32_t stackItem = items["stack"]["id"].asInt();
    const int32_t pileItem = items["stack"]["variant"].asInt();
    ASSERT_EQ(items["stack"]["amount"].asInt(), 10) << "the stack's variant is the one a stack of ten shows";
    const int32_t guard = world["characters"]["guard"]["id"].asInt();
    const int32_t guardModel = world["characters"]["guard"]["model"].asInt();

    KilnApp app;
    StartApp(app, server.Port());
    if (HasFatalFailure())
        return;
    ASSERT_NE(app.GetInterfaces(), nullptr);
    ModelSourceHost* sources = app.GetInterfaces()->Services().ModelSources();
    ASSERT_NE(sources, nullptr);

    const ModelSourcesCase shown[] = {
        {"model file", 1, boxModel, -1, 0, boxModel, uint32_t(boxModel)},
        {"stack of ten", 4, stackItem, -1, 0, pileItem, uint32_t(boxModel)},
        {"item with a count", 1, -1, boxItem, 1, boxItem, uint32_t(boxModel)},
        {"definition's models", 2, guard, -1, 0, guard, uint32_t(guardModel)},
    };
    std::vector<ComponentPtr> made;
    auto make = [&](int32_t kind, int32_t modelId) -> ModelComponent& {
        made.push_back(MakeRecordComponent(nullptr, 6, 0));
        auto& component = *static_cast<ModelComponent*>(made.back().Get());
        component.SetModelKind(kind);
        component.SetModelId(modelId);
        return component;
    };
    std::vector<ModelComponent*> components;
    for (const ModelSourcesCase& c : shown) {
        ModelComponent& component = make(c.kind, c.modelId);
        if (c.itemId != -1) {
            component.SetItemId(c.itemId);
            component.SetItemCount(c.itemCount);
        }
        components.push_back(&component);
    }
    ModelComponent& missingFile = make(1, 4000);
    ModelComponent& missingCharacter = make(3, 0);
    missingCharacter.ownerNameHash = ModelSource::NameHash("nobody");

    size_t resolved = 0;
    const bool done = RunFramesUntil(
        app,
        [&] {
            resolved = 0;
            for (ModelComponent* component : components)
                resolved += component->ResolveModel(*sources) ? 1 : 0;
            (void)missingFile.ResolveModel(*sources);
            (void)missingCharacter.ResolveModel(*sources);
            return resolved == components.size();
        },
        std::chrono::seconds(240));
    ASSERT_TRUE(done) << resolved << " of " << components.size() << " resolved";
    EXPECT_TRUE(sources->IsModelRenderingEnabled());

    for (size_t i = 0; i < std::size(shown); ++i) {
        SCOPED_TRACE(shown[i].name);
        const ModelComponent& component = *components[i];
        ASSERT_TRUE(component.shownModel);
        const Model& model = *component.shownModel;
        EXPECT_EQ(component.resolvedId, shown[i].resolvedId);
        EXPECT_EQ(component.modelDirty, 0);
        EXPECT_EQ(model.state, ModelState::Finalised);
        ASSERT_FALSE(model.sourceIds.IsEmpty());
        EXPECT_EQ(model.sourceIds[0], shown[i].modelFile);
        EXPECT_FALSE(model.bounds.IsEmpty());
        // The built model is let go once the copy is drawn from; a definition's list is asked
        // for again at every draw, so its handle holds the cached model.
        if (shown[i].kind != 2) {
            EXPECT_FALSE(component.modelHandle.GetModel());
        }
    }
    // The box is the builder's cube of half-size 64 about the origin.
    const BoundingBox& box = components[0]->shownModel->bounds;
    EXPECT_FLOAT_EQ(box.min.x, -64.0f);
    EXPECT_FLOAT_EQ(box.max.y, 64.0f);
    EXPECT_FLOAT_EQ(box.max.z, 64.0f);

    EXPECT_FALSE(missingFile.shownModel);
    EXPECT_EQ(missingFile.modelDirty, 1) << "a missing file is asked for again";
    EXPECT_FALSE(missingCharacter.ResolveModel(*sources));
    std::string name;
    bool own = true;
    EXPECT_FALSE(sources->FindCharacter(-1, name, own)) << "nobody has logged in";
    EXPECT_FALSE(sources->FindCharacter(-2, name, own)) << "the server has named no preview character";
    EXPECT_FALSE(sources->BindCharacterPasses(-1, 20, 30)) << "no player's model set to lay passes on";
}

} // namespace
} // namespace hvn
