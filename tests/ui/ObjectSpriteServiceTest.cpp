// The item icon service over a recording object-sprite host: answers of the components' requests,
// the slots kept while icons are made, and the keys handed to the icon registry.

#include "ui/ObjectSpriteService.h"

#include "renderer/icons/ObjectSprite.h"
#include "renderer/icons/RecordingSpriteHost.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/GraphicProperties.h"
#include "ui/ItemIcon.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// Follows one icon from waiting for its model, through being drawn, to being answered from the
// atlas.
TEST(ObjectSpriteService, KeepsASlotWhilePendingAndAnswersTheAtlasIconOnceReady)
{
    test::RecordingSpriteHost host;
    host.AddItem(7);
    std::vector<int64_t> registered;
    // The callback holds a reference to registered and the service uses host, so both are declared
    // first and outlive it.
    ObjectSpriteService service(host, [&](int64_t key) { registered.push_back(key); });
    GraphicProperties block;
    block.outlineMode = 1;
    block.shadowColour = 0x332211;

    EXPECT_EQ(RequestItemIcon(&service, block, 7, 1), ArchiveStatus::Pending);
    EXPECT_EQ(service.PendingCount(), 1u);
    EXPECT_EQ(RequestItemIcon(&service, block, 7, 1), ArchiveStatus::Pending);
    EXPECT_EQ(service.PendingCount(), 1u) << "the same icon keeps its one slot";
    // Each request made while pending asks the host for the model again, although the slot is
    // shared.
    EXPECT_EQ(host.modelRequests, 2);

    host.modelsBuilt = true;
    EXPECT_EQ(RequestItemIcon(&service, block, 7, 1), ArchiveStatus::Pending)
        << "the recording atlas places entries without a page, which the component does not draw";
    EXPECT_EQ(service.PendingCount(), 0u) << "a drawn icon lets its slot go";
    const uint64_t key = ObjectSpriteKey::Encode(7, 1, false, 0x332211);
    EXPECT_EQ(registered, (std::vector<int64_t> {int64_t(key)}));
    EXPECT_EQ(host.atlas.count(key), 1u);

    // From now on the atlas answers: nothing is drawn or registered again.
    const size_t draws = host.draws.size();
    // Asks the service directly, since RequestItemIcon reports Pending for an atlas entry without
    // a page and would hide the Ready answer.
    ObjectSprites::IconRequest request;
    request.itemId = 7;
    request.count = 1;
    request.outline = 1;
    request.shadowColour = 0x332211;
    const ObjectSprites::IconResult result = service.Request(request);
    EXPECT_EQ(result.status, ArchiveStatus::Ready);
    EXPECT_FALSE(result.renderedNew);
    EXPECT_EQ(result.key, int64_t(key));
    // Comparing pointers shows that the atlas entry itself is returned, not a second sprite.
    EXPECT_EQ(result.sprite.Get(), host.atlas[key].Get());
    EXPECT_EQ(host.draws.size(), draws);
    EXPECT_EQ(registered.size(), 1u);
}

TEST(ObjectSpriteService, PlayerAppearanceIconsAreNotRegisteredAndMissingItemsLetTheirSlotGo)
{
    test::RecordingSpriteHost host;
    host.AddItem(8);
    // With models ready from the start, the first request draws at once.
    host.modelsBuilt = true;
    std::vector<int64_t> registered;
    ObjectSpriteService service(host, [&](int64_t key) { registered.push_back(key); });
    GraphicProperties dressed;
    dressed.playerAppearance = true;
    (void)RequestItemIcon(&service, dressed, 8, 1);
    EXPECT_TRUE(registered.empty());
    // The count requested is 1 but the key is built with 0, so that argument is the outline mode
    // and not the count.
    EXPECT_EQ(host.atlas.count(ObjectSpriteKey::Encode(8, 0, true, 0)), 1u) << "the appearance is part of the key";

    GraphicProperties plain;
    // Item 404 was not added to the host. Its slot must still be freed, or the failed request
    // would stay counted as pending.
    EXPECT_EQ(RequestItemIcon(&service, plain, 404, 1), ArchiveStatus::NotFound);
    EXPECT_EQ(service.PendingCount(), 0u);
}

} // namespace
} // namespace hvn
