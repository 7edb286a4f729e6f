#pragma once

#include "login/PlayerHighlight.h"
#include "models/requests/ModelResourceSet.h"
#include "scene/Character.h"
#include "scene/CharacterAnimationRequest.h"
#include "scene/IconSpriteSource.h"
#include "scene/MenuTargetEntity.h"
#include "scene/NonPlayerCharacterServerState.h"
#include "scene/PendingAppearance.h"
#include "scene/PlayerAttachHook.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// What the server's player messages keep on a player's character. The value, both flag bytes and
// the body value go to the player's slot when the player leaves the local area and come back when
// it re-enters. Main thread only.
struct PlayerServerState {
    int32_t value = 0;
    uint8_t flagByte = 0;
    // Only carried over between the slot and the character.
    uint8_t secondFlagByte = 0;
    // The body byte of the last appearance decoded.
    int32_t bodyValue = 0;
    // The last animation the server played (id -1 with mode 255: back to the movement set), and
    // its mode (0: none played).
    int32_t animationId = -1;
    uint8_t animationMode = 0;
    CharacterTint tint;
    std::vector<CharacterVariable> variables;
    // The last appearance block and pair block applied, as their bytes.
    std::vector<uint8_t> appearanceBlock;
    std::vector<uint8_t> pairBlock;

    // What the last decoded appearance block gave (PendingAppearance): its body, flag bit 0, the
    // level, the title with the position of "<name>" in it (-1 none), the display name, values A
    // to D and the movement animations with their extra byte.
    std::shared_ptr<const AppearanceBody> appearance;
    uint8_t appearanceFlag = 0;
    int32_t level = 0;
    String title;
    int32_t titleNamePosition = -1;
    String displayName;
    std::array<int32_t, 4> values {0, 0, 0, -1};
    std::array<int32_t, 4> movementAnimations {-1, -1, -1, -1};
    int32_t movementByte = -1;
    bool hasMovementSet = false;
    // The overhead text's colour and effect of the last public chat line.
    int32_t overheadColour = 0;
    int32_t overheadEffect = 0;
    // The appearance waiting for the frame to apply it.
    std::unique_ptr<PendingAppearance> pending;
    // The animations the server asked for, waiting for the frame (and for the pending appearance).
    std::unique_ptr<CharacterAnimationRequest> animationRequest;

    // Stores a value under its key, replacing the one there.
    void StoreVariable(CharacterVariable variable);
};

// Another player (entity kind 2): its highlight, fed by the option menu through the menu-target
// calls (the menu built an option on it: candidate; the menu opened on it: opened).
class PlayerCharacter final : public Character,
                              public PlayerHighlight,
                              public MenuTargetEntity,
                              public WeakSelf<PlayerCharacter> {
public:
    PlayerCharacter(int32_t index, const HighlightContext& context, SceneNode* node = nullptr, SceneRef scene = {})
        : Character(index, EntityKind::PlayerCharacter, 0, node, std::move(scene))
        , PlayerHighlight(index)
        , m_context(context)
    {
    }

    [[nodiscard]] int32_t EntityKey() const override { return CharacterIndex() | CharacterEffectSlots::kPlayerKeyBit; }
    [[nodiscard]] SharedPtr<Character> SharedCharacter() const override { return SharedFromThis(); }
    // A shown player is always picked by its model (or its box); there is no definition to wait for.
    [[nodiscard]] bool HasDefinition() const override { return !IsHidden(); }

    void OnHoveredAsDefault(int32_t tick) override { OnMenuCandidate(tick, m_context); }
    void OnOptionPerformed(int32_t tick) override { OnMenuOpened(tick, m_context); }
    [[nodiscard]] int32_t Level() const override { return SceneEntity::Level(); }

    // The ordering code among characters sharing a tile (PlayerCharacterOrdering.cpp): 0x7FFF
    // for the local player; else shown over the others by being visible, a bar that has started,
    // a smaller footprint, the world's update mode and being the local player's interaction
    // target. A player takes its new looks only once it has one.
    [[nodiscard]] uint16_t OrderingCode(int32_t tick) const override;
    // The exclusion state is the level byte of the last appearance decoded (the block's second
    // byte when no title follows; always 0 in the special world for a local player kind above
    // 1): state 1 excludes the player, whose ordering code is then 0xFFFF.
    [[nodiscard]] int32_t ExclusionState() const { return server.level; }
    [[nodiscard]] bool IsExcluded() const override { return ExclusionState() == 1; }

    // The model of the player's appearance (PlayerCharacterModel.cpp): Pending without an applied
    // appearance or model services, else what the model set's build answers. A model other than
    // the one last shown gives the node its bounds.
    [[nodiscard]] ArchiveStatus UpdateModel(AssetHandle& out);
    [[nodiscard]] ArchiveStatus RequestAltModel(AssetHandle& handle) override { return UpdateModel(handle); }
    // Lays the two temporary overrides over the model set's slots, kind 1 with `first`, then
    // kind 0 with `second`: -1 takes that kind's override off, 0 or more lays it on (a kind the
    // set has no slot for changes nothing). Answers whether the set changed; false without a set.
    bool SetResourcePasses(int32_t first, int32_t second);
    // Takes both overrides off, kind 1 first. False without a set or when nothing changed.
    bool RebindResourcePasses();
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;
    // Attaches as every character does, then tells the hook (when there is one).
    void AttachToScene(const SceneRef& scene) override;
    // Borrowed; must outlive the character or be set back to null first.
    void SetAttachHook(PlayerAttachHook* hook) { m_attachHook = hook; }

    PlayerServerState server;
    // Made by the first appearance applied.
    std::unique_ptr<ModelResourceSet> appearanceModels;

    // One of the player's head-icon entries: a frame of a sprite file; a frame index of -1 is no
    // icon. No message the client reads writes them, so they stay empty until something sets
    // them.
    struct IconEntry {
        int32_t frameIndex = -1;
        int32_t spriteId = -1;
    };
    static constexpr size_t kIconEntries = 8;
    std::array<IconEntry, kIconEntries> iconEntries {};
    // Resolves every entry into its slot (PlayerCharacterIcons.cpp): the slot list has the eight
    // entries; an entry with a negative frame index or sprite id, whose sprite is not loaded or
    // lacks that frame, leaves its slot empty.
    void ResolveIcons(IconSpriteSource& source);
    [[nodiscard]] const std::vector<SpriteFrame>& IconSlots() const { return m_icons; }

private:
    const HighlightContext& m_context;
    PlayerAttachHook* m_attachHook = nullptr;
    // The model whose bounds the node holds.
    SharedPtr<Model> m_boundsModel;
    std::vector<SpriteFrame> m_icons;
};

} // namespace hvn
