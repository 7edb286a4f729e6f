#pragma once

// What the tests over the served scene-entity tree share: the tree's paths, the builder's
// expected values, the tick that pumps the store and the asset queue, and the definition registry
// loaded from the archive stand-in.

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include "assets/AssetRequestQueue.h"
#include "core/FrameClock.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/StoreRecordSource.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace hvn::test {

inline std::string ServedEntitiesPath(const std::string& name)
{
    return std::string(KILN_SCENE_ENTITIES) + "/" + name;
}

// entities.json, written by the builder beside the tree it serves.
inline const Json::Value& ServedEntitiesExpected()
{
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(ServedEntitiesPath("entities.json"));
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// The render device with a small main context on the calling thread, which finalises the direct
// models; null (and a failed test) when no context can be made.
inline RenderDevice* MakeServedDevice()
{
    RenderDevice& device = RenderDevice::CreateSingleton();
    RenderContextDesc desc;
    desc.width = 16;
    desc.height = 16;
    std::string failure;
    auto made = RenderContext::Create(desc, failure);
    if (!made) {
        ADD_FAILURE() << failure;
        return nullptr;
    }
    device.SetMainContext(std::move(made));
    return &device;
}

// Serves the tree with the archive stand-in and opens the given archives of it from a fresh home
// folder (/tmp/kiln-<tag>-<pid>); null (and a failed test) when the stand-in does not start.
inline std::unique_ptr<ArchiveTreeHarness> ServeEntitiesTree(kiln_test::StandIn& server, std::string& home,
                                                             const char* tag, std::initializer_list<uint32_t> archives)
{
    home = std::filesystem::temp_directory_path().string() + "/kiln-" + tag + "-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    if (!server.Start("archive_server.py", {"--root", ServedEntitiesPath("entities"), "--lifetime", "120"})) {
        ADD_FAILURE() << "the archive stand-in did not start";
        return nullptr;
    }
    return std::make_unique<ArchiveTreeHarness>(home, server.Port(), ServedEntitiesPath("key.txt"), "entities",
                                                archives);
}

// Ticks the frame clock and the asset queue (when there is one) with the tree's store until the
// condition holds or the harness gives up.
inline bool TickServed(ArchiveTreeHarness& tree, AssetRequestQueue* queue, const std::function<bool()>& condition)
{
    return tree.TickUntil([&] {
        FrameClock::Global().Tick();
        if (queue)
            queue->Update();
        return condition();
    });
}

// The definition registry over the given archives of the served tree, ticked until every type is
// loaded; a registry that does not finish loading fails the calling test.
inline std::unique_ptr<ConfigDefinitions> LoadServedRegistry(ArchiveTreeHarness& tree, StoreRecordSource& records,
                                                             std::initializer_list<uint32_t> archives,
                                                             const uint32_t* language)
{
    std::array<ArchiveHandle*, kRegistryArchiveSlots> handles {};
    for (uint32_t archive : archives)
        handles[archive] = tree.handles.Find(archive);
    auto registry = std::make_unique<ConfigDefinitions>(
        &records, handles, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::DefaultCreators(),
        [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, language);
    const bool loaded = TickServed(tree, nullptr, [&] {
        (void)registry->PollArchiveIndexes();
        registry->BuildTypes();
        return registry->IsFullyLoaded();
    });
    EXPECT_TRUE(loaded) << "the served registry did not finish loading";
    return registry;
}

} // namespace hvn::test
