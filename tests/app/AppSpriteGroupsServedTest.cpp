// The client's minimap sprite groups in the running client: started against the stand-in serving
// the definition tree, the registry answers the client's default-interface definition once it is
// ready, the served groups load through the sprite cache with their frames, and a marker message
// that waited for the marker sprite set is then read and bounded by the served frames.

#include "app/AppMinimapOverlay.h"
#include "app/AppSpriteGroups.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "handlers/HandlerContext.h"
#include "handlers/MarkerIconMessage.h"
#include "net/MessageTables.h"
#include "textures/sprites/SpriteCache.h"

#include "AppServedTreeTest.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

class AppSpriteGroupsServedTest : public kiln_test::AppServedTreeTest {
protected:
    AppSpriteGroupsServedTest() : AppServedTreeTest("kiln-appspritegroups") {}

    static bool TickUntil(KilnApp& app, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // Message 54 for a point marker at the centre of tile (tileX, tileZ): slot, type 2, frame.
    static HandlerStatus SendTileMarker(HandlerContext& context, int slot, int frame, int tileX, int tileZ)
    {
        const std::vector<uint8_t> body {uint8_t(slot << 5 | 2), uint8_t(frame), 0, uint8_t(tileX >> 8),
                                         uint8_t(tileX), uint8_t(tileZ >> 8), uint8_t(tileZ), 0, 0xFF, 0xFF,
                                         0, 0, 0, 0};
        PacketBuffer buffer = PacketBuffer::FromBytes(body.data(), body.size());
        return HandleSetMarkerIcon(context, buffer, int(body.size()), nullptr);
    }
};

TEST_F(AppSpriteGroupsServedTest, TheMinimapGroupsLoadAndMarkerMessagesAreBoundedByTheServedSet)
{
    GiveTreeKey(KILN_APP_DEFINITION_TREE);
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", std::string(KILN_APP_DEFINITION_TREE) + "/defs"}));
    KilnApp app;
    StartApp(app, server.Port());
    const Subsystems& s = app.SubsystemObjects();
    ASSERT_NE(s.definitions, nullptr);
    ASSERT_NE(s.handlerContext, nullptr);
    ASSERT_NE(s.spriteCache, nullptr);
    ConfigDefinitions& registry = *s.definitions;
    ASSERT_TRUE(TickUntil(app, [&] { return registry.IsReady(); })) << "the registry did not become ready";

    const DefaultInterfaceDefinition* defaults = registry.GetDefaultInterfaceDefinition();
    ASSERT_NE(defaults, nullptr) << "the client gives every registry its sprite groups";
    EXPECT_EQ(defaults->ids[size_t(MinimapOverlaySource::kFlagGroup)], AppSpriteGroups::kFlagSprite);
    EXPECT_EQ(defaults->ids[size_t(MinimapOverlaySource::kDotGroup)], AppSpriteGroups::kMapDotSprite);
    EXPECT_EQ(defaults->ids[size_t(MinimapOverlaySource::kTargetDotGroup)], AppSpriteGroups::kTargetDotSprite);
    EXPECT_EQ(defaults->ids[size_t(MinimapOverlaySource::kTargetArrowGroup)], AppSpriteGroups::kTargetArrowSprite);
    EXPECT_EQ(defaults->FontId(), -1) << "no default font is named";

    // The served groups, with the frames the minimap draws from each.
    struct Group {
        int32_t id;
        size_t frames;
    };
    const Group groups[] = {
        {AppSpriteGroups::kFlagSprite,        2},
        {AppSpriteGroups::kMapDotSprite,      9},
        {AppSpriteGroups::kTargetDotSprite,   4},
        {AppSpriteGroups::kTargetArrowSprite, 4},
        {AppSpriteGroups::kCompassSprite,     1},
    };
    EXPECT_EQ(s.spriteCache->CompassSprite(), AppSpriteGroups::kCompassSprite);
    for (const Group& group : groups) {
        SharedPtr<SharedSprite> sprite;
        EXPECT_TRUE(TickUntil(app, [&] { return bool(sprite = s.spriteCache->Load(group.id, true)); }))
            << "sprite " << group.id << " did not load";
        if (sprite) {
            EXPECT_EQ(sprite->frames.size(), group.frames) << "sprite " << group.id;
        }
    }

    // The marker sprite set is the target-marker group: its four frames bound a marker's frame.
    HandlerContext& context = *s.handlerContext;
    ASSERT_TRUE(context.markerIcons.frameCount);
    ASSERT_TRUE(TickUntil(app, [&] { return context.markerIcons.frameCount() >= 0; }));
    EXPECT_EQ(context.markerIcons.frameCount(), 4);
    ASSERT_EQ(SendTileMarker(context, 3, 2, 10, 20), HandlerStatus::Handled);
    const MarkerIconEntry& set = context.markerIcons.entries[3];
    EXPECT_EQ(set.type, 2);
    EXPECT_EQ(set.frame, 2);
    EXPECT_EQ(set.x, 10.0f * 512.0f + 256.0f);
    EXPECT_EQ(set.z, 20.0f * 512.0f + 256.0f);
    // A frame the served set does not have leaves its slot as it was.
    ASSERT_EQ(SendTileMarker(context, 4, 4, 10, 20), HandlerStatus::Handled);
    EXPECT_EQ(context.markerIcons.entries[4].type, 0);

    // The minimap overlay reads the set slot as a target marker of that frame at that point.
    AppMinimapOverlay::Sources sources;
    sources.markers = [&context]() -> const MarkerIconSet* { return &context.markerIcons; };
    AppMinimapOverlay overlay(std::move(sources));
    std::vector<MinimapTargetMarker> markers;
    overlay.TargetMarkers(markers);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].sprite, 2);
    EXPECT_EQ(markers[0].x, set.x);
    EXPECT_EQ(markers[0].z, set.z);
}

} // namespace
