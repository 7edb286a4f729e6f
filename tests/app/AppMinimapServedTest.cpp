// The minimap's definitions in the running client: started against the stand-in archive server
// serving the world map's tree, the minimap reads the served objects' footprints, map scenes,
// map elements and wall colours, and the served map scene's sprite id.

#include "app/AppInterfaces.h"
#include "app/AppMinimap.h"
#include "app/KilnApp.h"
#include "definitions/MapElementDefinition.h"

#include "AppServedTreeTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace hvn;

namespace {

class AppMinimapServedTest : public kiln_test::AppServedTreeTest {
protected:
    AppMinimapServedTest() : AppServedTreeTest("kiln-appminimapserved") {}
};

TEST_F(AppMinimapServedTest, TheServedObjectsGiveTheirMapScenesIconsAndWallColours)
{
    GiveTreeKey(KILN_APP_WORLD_MAP_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_WORLD_MAP_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    ASSERT_NE(app.GetInterfaces(), nullptr);
    AppMinimapDefinitions& definitions = app.GetInterfaces()->Minimap().Definitions();

    // The registry becomes ready and the records decode while the client ticks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    MapObjectTraits scened;
    MapObjectTraits usable;
    MapObjectTraits iconed;
    MapSceneTraits scene;
    SharedRef<MapElementDefinition> element;
    const auto found = [&] {
        return definitions.FindObject(12, 0, scened) && definitions.FindObject(10, 0, usable)
            && definitions.FindObject(11, 0, iconed) && definitions.FindMapScene(1, scene)
            && (element = definitions.FindElement(2));
    };
    while (!found() && std::chrono::steady_clock::now() < deadline) {
        app.Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(found()) << "the served definitions did not load";

    // Location 12: a 2 x 3 object with map scene 1, no icon, white walls.
    EXPECT_EQ(scened.sizeX, 2);
    EXPECT_EQ(scened.sizeZ, 3);
    EXPECT_EQ(scened.mapSceneId, 1);
    EXPECT_EQ(scened.mapIconId, -1);
    EXPECT_NE(scened.wallColour, 1);
    // Location 10 can be used: its walls are red.
    EXPECT_EQ(usable.wallColour, 1);
    EXPECT_EQ(usable.mapSceneId, -1);
    // Location 11 carries map element 2 as its icon.
    EXPECT_EQ(iconed.mapIconId, 2);
    // Map scene 1 shows sprite 5, in no colour of its own, without the object's models.
    EXPECT_EQ(scene.spriteId, 5);
    EXPECT_EQ(scene.colour, 0u);
    EXPECT_FALSE(scene.drawModels);
    EXPECT_EQ(element->firstSpriteId, 4);
    // An id the served archive does not have is no map scene.
    MapSceneTraits none;
    EXPECT_FALSE(definitions.FindMapScene(40000, none));
}

} // namespace
