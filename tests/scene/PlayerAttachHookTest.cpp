// A player's character tells the world above the scenes when it has joined a scene, so that the
// camera can go back to the local player.
#include "GroundSceneFixture.h"

#include "core/HeapShared.h"
#include "login/PlayerHighlight.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

// Every query here answers with nothing (null, -1, false, 0), so a character can be built with no
// highlight in play; Styles alone has to hand back a real object, because it returns a reference.
class PlayerAttachHookNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

class RecordingHook final : public PlayerAttachHook {
public:
    void OnPlayerAttached(PlayerCharacter& player) override
    {
        indices.push_back(player.CharacterIndex());
        // The parent is read during the call, not after it, so a true here proves that the node
        // already hung in a scene when the hook ran.
        inScene.push_back(player.Node()->parent != nullptr);
    }
    std::vector<int32_t> indices;
    std::vector<bool> inScene;
};

class PlayerAttachHookTest : public OneSceneFixture {
protected:
    void TearDown() override
    {
        // The members outlive TearDown, so the character is dropped by hand while the fixture's
        // scene, which it was built with, is still there.
        player = {};
        OneSceneFixture::TearDown();
    }

    PlayerAttachHookNoHighlight highlight;
    RecordingHook hook;
    SharedPtr<PlayerCharacter> player;
};

TEST_F(PlayerAttachHookTest, HookHearsOfThePlayerOnlyOnceItHangsInAScene)
{
    player = MakeHeapShared<PlayerCharacter>(5, highlight, nullptr, scene);
    player->SetAttachHook(&hook);
    // An empty scene reference gives the node no parent, so the hook has to stay silent.
    player->AttachToScene(SceneRef());
    EXPECT_TRUE(hook.indices.empty()) << "no scene to join";

    // Through the character's own operation, as the character tick re-attaches a detached node.
    static_cast<Character&>(*player).AttachToScene(scene);
    // Exactly one entry is expected: the earlier attempt without a scene adds none, and the call
    // through the base type still reaches the hook.
    EXPECT_EQ(hook.indices, std::vector<int32_t> { 5 });
    EXPECT_EQ(hook.inScene, std::vector<bool> { true });
}

TEST_F(PlayerAttachHookTest, PlayerWithoutHookJoinsAsAnyCharacter)
{
    player = MakeHeapShared<PlayerCharacter>(6, highlight, nullptr, scene);
    player->AttachToScene(scene);
    EXPECT_NE(player->Node()->parent, nullptr);
    EXPECT_TRUE(hook.indices.empty());
}

} // namespace
