// 200 dynamic children built, reordered, hidden and deleted by a script that the independent
// python model wrote; the container's lists and per-layer records must match the model's.

#include "script/components/ComponentOpTestSupport.h"
#include "ui/ChildIdIndex.h"
#include "ui/ComponentWithScroll.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using namespace kiln_test;

// Interface 4, component 0, which is 262144 as a plain number. The same value goes to the model on
// its command line and to the store lookup below, so both sides describe one container.
constexpr int32_t kTreeModelContainerUid = 4 << 16;

// Runs the model for one seed and parses what it prints as JSON: a script under source and the
// outcome it predicts under expect. Output that is not JSON makes the stream extraction throw
// before the exit code is looked at.
Json::Value ModelRun(int seed)
{
    int code = 0;
    const std::string out = RunCommand("/usr/bin/python3 " + hvn::test::SourceDir()
                                           + "/tools/component_tree_model.py " + std::to_string(kTreeModelContainerUid) + " "
                                           + std::to_string(seed),
                                       code);
    Json::Value root;
    std::istringstream in(out);
    in >> root;
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is only
    // recorded here; it is the caller's check for source that can stop the test.
    EXPECT_EQ(code, 0);
    return root;
}

TEST(ComponentTreeModel, ListsAndLayerRecordsMatchThePythonModel)
{
    for (int seed : { 1, 2, 3 }) {
        SCOPED_TRACE(seed);
        const Json::Value model = ModelRun(seed);
        ASSERT_TRUE(model.isMember("source"));
        const Json::Value& expect = model["expect"];
        std::vector<std::pair<int32_t, int32_t>> children;
        std::vector<int32_t> drawOrder;
        std::vector<std::vector<int32_t>> layerKeys(4);
        // Indexed by layer number, so four slots for layers 0 to 3, of which 0 and 3 are filled.
        // -2 stays in place when the callback returns early.
        std::vector<int32_t> layerHighest(4, -2);
        auto results = RunEach(
            { model["source"].asString() }, [](size_t, ComponentFixture&) {},
            [&](size_t, ComponentFixture& fixture) {
                hvn::ArchiveStatus status = hvn::ArchiveStatus::NotFound;
                ComponentWithScroll* container =
                    ComponentRef::IsContainer(fixture.store->GetComponent(status, kTreeModelContainerUid));
                // A fatal assertion in a lambda leaves only the lambda. The comparisons after
                // RunEach still run then, against lists that stayed empty.
                ASSERT_NE(container, nullptr);
                for (const ChildEntry& entry : container->ScriptChildren())
                    children.emplace_back(int32_t(entry.child->dynamicChildId), int32_t(entry.hidden));
                for (const ChildEntry& entry : container->ScriptDrawOrder())
                    drawOrder.push_back(int32_t(entry.child->dynamicChildId));
                for (int32_t layer : { 0, 3 }) {
                    const ChildIdBucket& bucket = container->Index().Bucket(layer);
                    // Keys are indexes within the layer, not child ids: the child at layer 3,
                    // index 7 has id 4615 but key 7.
                    for (const ChildIdBucket::Entry& entry : bucket.entries)
                        layerKeys[size_t(layer)].push_back(entry.key);
                    layerHighest[size_t(layer)] = bucket.highestKey;
                }
            });
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].finished);
        std::vector<std::pair<int32_t, int32_t>> expectedChildren;
        for (const Json::Value& pair : expect["children"])
            expectedChildren.emplace_back(pair[0].asInt(), pair[1].asInt());
        EXPECT_EQ(children, expectedChildren);
        std::vector<int32_t> expectedOrder;
        for (const Json::Value& id : expect["draw_order"])
            expectedOrder.push_back(id.asInt());
        EXPECT_EQ(drawOrder, expectedOrder);
        for (int32_t layer : { 0, 3 }) {
            const Json::Value& record = expect["layers"][std::to_string(layer)];
            std::vector<int32_t> keys;
            for (const Json::Value& key : record["indexes"])
                keys.push_back(key.asInt());
            EXPECT_EQ(layerKeys[size_t(layer)], keys) << "layer " << layer;
            EXPECT_EQ(layerHighest[size_t(layer)], record["highest"].asInt()) << "layer " << layer;
        }
    }
}

} // namespace
} // namespace hvn
