// The friend markers of the application's player table: the list messages and a script's removal
// both mark the characters again.
#include "app/AppScriptSocialState.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"

#include "core/HeapShared.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "login/PlayerHighlight.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNodePools.h"
#include "script/ScriptSocialState.h"
#include "vars/SocialLists.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;

namespace {

// Checks that the callback wired into a script's social state recomputes each character's friend
// marker from the current friend list. The character is entered in a player table that the
// handlers' context reaches through its character services, while the friend list lives in that
// context itself. The test changes the list, calls the callback by hand and reads the marker. The
// highlight context supplies no local player and no scene, just enough to build a character.
class FriendMarkersNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

} // namespace

TEST(AppFriendMarkersTest, AScriptRemovalMarksThePlayerTableAgain)
{
    // The pools must be held while characters exist, so the inner block destroys the table and Bob
    // before the matching Release.
    ASSERT_TRUE(SceneNodePools::Acquire());
    {
        FriendMarkersNoHighlight highlight;
        auto app = std::make_unique<KilnApp>();
        Subsystems subsystems {*app};
        subsystems.handlerContext = std::make_unique<HandlerContext>();
        EntityTable players(16);
        CharacterUpdateServices services;
        services.players = &players;
        subsystems.handlerContext->characters = &services;
        SharedPtr<PlayerCharacter> bob = MakeHeapShared<PlayerCharacter>(5, highlight);
        bob->server.displayName = String("Bob");
        ASSERT_TRUE(players.Set(5, bob));
        players.RebuildLists();
        SocialLists& lists = subsystems.handlerContext->socialLists;
        FriendEntry online;
        online.name = String("Bob");
        online.world = 3;
        lists.friends.push_back(online);

        ScriptSocialState social;
        // The callback is connected once and then used across a list change and the loss of the
        // context, so it has to look the context up on every call.
        ConnectScriptSocialState(social, subsystems, app->Params());
        ASSERT_TRUE(social.friendMarkersChanged);
        social.friendMarkersChanged();
        EXPECT_EQ(bob->friendMarker, 1);
        // The entry was stored as "Bob", so this removal also relies on names matching whatever
        // their case.
        ASSERT_TRUE(lists.RemoveFriend(String("bob")));
        social.friendMarkersChanged();
        EXPECT_EQ(bob->friendMarker, 0);

        // Without the handlers' context there is nothing to mark, and nothing fails.
        subsystems.handlerContext.reset();
        social.friendMarkersChanged();
    }
    SceneNodePools::Release();
}
