#pragma once

#include "core/ArrayBundle.h"
#include "core/HighlightFade.h"
#include "core/String.h"
#include "scene/Character.h"
#include "scene/CharacterDefinitionState.h"
#include "scene/IconSpriteSource.h"
#include "scene/MenuTargetEntity.h"
#include "scene/NonPlayerCharacterServerState.h"
#include "scene/OverheadIconRecord.h"
#include "textures/sprites/SpriteCache.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace hvn {

// The client variables a definition's variants are selected by.
class VariantSelector {
public:
    virtual ~VariantSelector() = default;
    [[nodiscard]] virtual int32_t VariableValue(int32_t variableId) = 0;
    [[nodiscard]] virtual int32_t VariableBitValue(int32_t variableBitId) = 0;
};

// The variant of a definition the client variables select: the definition itself without
// variants or without a selector; else the variant at the selected index, the last one (the
// default) for a value below 0 or at least count - 1, or without a variable. A variant id of -1
// hides the character: `hidden` is set and the answer is empty.
[[nodiscard]] SharedPtr<TransformableDefinition> ResolveVariantDefinition(const SharedPtr<TransformableDefinition>& d,
                                                                         bool& hidden, VariantSelector* selector,
                                                                         const CharacterDefinitionLookup* lookup);

// Radians per tick of a turn value in 2048ths of a turn: the value taken into (-1024, 1024],
// times 8 units of 16384ths of a turn.
[[nodiscard]] float TurnRateOfDefinition(int32_t turnValue);

// Whether bit `value` of a highlight mask is set; values outside 0..31 count as clear bits.
[[nodiscard]] constexpr bool HighlightBit(uint32_t mask, int32_t value)
{
    return value >= 0 && value <= 31 && (mask >> uint32_t(value) & 1u) != 0;
}

// A non-player character (entity kind 1) of the character update message, described by a
// character definition that may be one of several variants chosen by client variables. Its two
// built models go with it, the second first, each its storage and then its record, before the
// character core takes its effects away. Its options name it as their target, so that an action
// on it marks the destination at the character and the marker follows it.
class NonPlayerCharacter final : public Character,
                                 public CharacterDefinitionHost,
                                 public MenuTargetEntity,
                                 public WeakSelf<NonPlayerCharacter> {
public:
    enum class ModelSlot : uint8_t { A, B };
    static constexpr size_t kIconSlots = 8;

    // A new character stands on no level (-1) until the server places it.
    explicit NonPlayerCharacter(int32_t index, SceneNode* node = nullptr, SceneRef scene = {})
        : Character(index, EntityKind::NonPlayerCharacter, -1, node, std::move(scene))
    {
    }
    ~NonPlayerCharacter() override;

    static constexpr int32_t kPoolBlocks = 200;
    // A new character from the pool of 200 blocks (the heap once every block is in use).
    [[nodiscard]] static SharedPtr<NonPlayerCharacter> Create(int32_t index, SceneNode* node = nullptr,
                                                              SceneRef scene = {});
    // Pool blocks in use.
    [[nodiscard]] static int32_t PooledCount();

    [[nodiscard]] int32_t EntityKey() const override
    {
        return CharacterIndex() | CharacterEffectSlots::kNonPlayerKeyBit;
    }

    // Installs a built model; the one the slot held is released at once.
    void SetBuiltModel(ModelSlot slot, OwnedArrayBundle model)
    {
        (slot == ModelSlot::A ? m_builtModelA : m_builtModelB) = std::move(model);
    }
    [[nodiscard]] const ArrayBundle* BuiltModel(ModelSlot slot) const
    {
        return (slot == ModelSlot::A ? m_builtModelA : m_builtModelB).get();
    }

    // Definitions (NonPlayerCharacterDefinition.cpp).
    //
    // Where definitions and variable values come from; set by the creator.
    const CharacterDefinitionLookup* definitions = nullptr;
    VariantSelector* variables = nullptr;

    // A new id drops both definitions and the models and loads the new one when it can.
    void SetDefinitionId(int32_t id);
    // Fetches the base definition again and resolves its variant; a variant the variables hide
    // disposes the character. True when an active definition was applied.
    bool RefreshDefinition();
    // Takes the active definition's movement set, turn rate, name and queue kind.
    void ApplyDefinition() override;
    // The variant of `definition` the character's variables select (none: `noVariant` set).
    [[nodiscard]] SharedPtr<TransformableDefinition> ResolveVariantDefinition(
        const SharedPtr<TransformableDefinition>& definition, bool& noVariant) override;
    // The per-tick definition work: size, and a new variant when the variables changed.
    void UpdateDefinition();
    // The per-world-tick update (NonPlayerCharacterTick.cpp): nothing without a base definition;
    // else the overhead text expires (client milliseconds), the definition work runs, and with an
    // active definition the character updates as any character; a hidden one only follows its
    // shown position.
    using Character::Update;
    void Update(int32_t tick, int32_t frame, uint64_t nowMs);
    // The scene's per-tick walk: the per-world-tick update above, with the character services'
    // frame counter and the character's clock in milliseconds.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    // The per-tick state update, loading a definition that is still pending first.
    using Character::UpdateState;
    bool UpdateState(int32_t frame, int32_t tick, uint64_t nowMs);
    // True without a base definition or variants; else whether the variant shows.
    [[nodiscard]] bool IsVariantActive() const;
    [[nodiscard]] bool IsDefinitionPending() const { return m_definition.id != -1 && !m_definition.definition; }
    [[nodiscard]] int32_t DefinitionId() const { return m_definition.id; }
    [[nodiscard]] int32_t ActiveVariantId() const { return m_activeVariantId; }
    [[nodiscard]] const SharedPtr<TransformableDefinition>& BaseDefinition() const { return m_definition.definition; }
    [[nodiscard]] const SharedPtr<TransformableDefinition>& ActiveDefinition() const { return m_definition.active; }
    [[nodiscard]] const String& Name() const { return m_name; }
    void ResetAnimation() override;
    // Drops the models the character built.
    void Dispose() override;

    // The ordering code of the declutter for this tick.
    [[nodiscard]] uint16_t ComputeStateCode(int32_t tick, const StateCodeInfo& info) const;
    [[nodiscard]] uint16_t OrderingCode(int32_t tick) const override { return ComputeStateCode(tick, codeInfo); }
    // The tick the first timed entry starts at (none: never).
    std::optional<int32_t> firstTimedEntryTick;

    // Icons: the slot list has 8 entries while the character has icon lists, else none.
    void PrepareIconSlots();
    // Fills the slots from the lists; a list entry past the eighth is never written, a missing
    // entry of the shorter list counts as -1, and a frame outside the sprite file empties the slot.
    void UpdateIconSprites(IconSpriteSource& source);
    [[nodiscard]] const std::vector<SpriteFrame>& IconSlots() const { return m_icons; }
    std::unique_ptr<OverheadIconRecord> iconOverride;
    // Drops the override, keeping its record for the next one: a character listed again takes a
    // new definition (and loses its override) every time, then has it set again.
    void ReleaseIconOverride();
    // A record in its cleared state for the override: the one kept by ReleaseIconOverride, else
    // a new one.
    [[nodiscard]] std::unique_ptr<OverheadIconRecord> TakeIconRecord();

    // Models and view (NonPlayerCharacterModel.cpp).
    //
    [[nodiscard]] SharedPtr<Character> SharedCharacter() const override { return SharedFromThis(); }

    // MenuTargetEntity. An NPC keeps no highlight of its own for the option menu to feed.
    void OnHoveredAsDefault(int32_t) override {}
    void OnOptionPerformed(int32_t) override {}
    [[nodiscard]] int32_t Level() const override { return SceneEntity::Level(); }
    [[nodiscard]] SharedPtr<SceneEntity> WorldEntity() const override { return SharedFromThis(); }
    // The active definition's models: Ready at once while the request's handle is ready;
    // otherwise the definition is asked (Pending without one) and a Ready answer marks the
    // bounds for a refresh. The animated model is the alternative one.
    [[nodiscard]] ArchiveStatus RequestModel(AssetHandle& handle);
    [[nodiscard]] ArchiveStatus RequestAltModel(AssetHandle& handle) override;
    // While the model is marked: the definition's fixed box, else the shown model's box once its
    // animations are ready, else a box of the character's size (and the mark stays).
    void UpdateBounds() override;
    // An active definition without a fixed box.
    [[nodiscard]] bool IsPickable() const;
    // IsPickable: the pick pass tests only such characters.
    [[nodiscard]] bool HasDefinition() const override;
    // The pick against the shown model's triangles (the first touched part decides for pick
    // mode 1, and for mode -1 at size 1), the pick box while it has none; 1 on a hit. Runs on a
    // pick worker: reads only.
    [[nodiscard]] int32_t TestPick(const PickQuery& query) override;
    // Whether a mesh part whose screen rectangle holds the probe is a hit without its triangles:
    // pick mode 1, or mode -1 for a character of one tile.
    [[nodiscard]] bool PicksByFirstHit() const;
    // Nothing without an active definition, in a shadow view while not shown in shadows, or in
    // a secondary view the definition stays out of.
    void SubmitForRender(RenderSubmission& submission) override;
    [[nodiscard]] bool IsVisibleOnLevel() const override;
    // Movement sounds (NonPlayerCharacterSound.cpp): the voices follow the character; without
    // an active definition they stop; with movement sounds on, the sound of the pace the current
    // movement animation belongs to (run, slow, any other; the default one while the ready
    // animation or none plays) loops, and the other movement sounds fade out. False without an
    // audio manager or an active definition.
    bool UpdateSounds();
    bool UpdateVoicePositions() override { return UpdateSounds(); }
    [[nodiscard]] bool IsSoundSupported() const override { return IsVariantActive(); }
    // The sound kind and group movement sounds play in.
    static constexpr int32_t kMovementSoundKind = 13;

    // Highlight (NonPlayerCharacterHighlight.cpp) on core's fade, with the process-wide style
    // table and view settings.
    //
    // No highlight style.
    static constexpr int32_t kNoStyle = 8;
    // Styles are re-evaluated this many ticks apart.
    static constexpr int32_t kStyleInterval = 250;
    // The style to draw (0..7 entries of the style table, 8 none); re-evaluated every 250 ticks
    // from the definition: with the alternative-style byte 7; a style 0..7 as it is; the
    // automatic style 9 from the definition's three highlight values (bit positions of the mask;
    // values outside 0..31 count as clear bits), its marked style 4 only where the view's mode
    // admits it (HighlightSettings::viewMode). True when a style is drawn.
    bool ChooseHighlightStyle(int32_t tick);
    void SetHighlightTick(int32_t tick) override;
    void StartHighlightPulse(int32_t tick) override;
    void UpdateHighlight(int32_t tick, bool force, float value) override;
    // The per-tick fade of the chosen style into the shown model's highlight.
    void UpdateHighlight(int32_t tick) override;
    HighlightFade highlight;
    int32_t highlightStyle = kNoStyle;
    int32_t nextStyleTick = 0;
    uint8_t alternativeStyle = 0;

    // Whether the character is drawn into shadow views.
    uint8_t shownInShadows = 1;

    uint8_t modelDirty = 1;

    // What the character update message keeps (NonPlayerCharacterServer.cpp).
    //
    NonPlayerCharacterServerState server;
    // The name the server gives; an empty name takes the active definition's.
    void SetServerName(const String& name);
    // The icon record changed: the icons are resolved again at the next frame.
    void OnIconRecordChanged();
    // The pick id of a non-player character: its index as 16 bits with bit 16 set.
    [[nodiscard]] int32_t PickId() const { return (CharacterIndex() & 0xFFFF) | 0x10000; }
    // The first set id other than -1 of: the server's override, the movement set id, the active
    // definition's and the base definition's; -1 without one.
    [[nodiscard]] int32_t CurrentSetId() const;
    // The highlight bits already shown (bit positions 0..31).
    uint32_t highlightMask = 0;
    // Taken from the base definition: in the view's mode 1 the marked style needs the view's
    // value to be at least this.
    int32_t markedStyleLevel = -1;

    // Small queries (NonPlayerCharacterQueries.cpp).
    //
    // Set by the server: the movement set to use instead of the definition's (-1 none).
    int32_t movementSetOverride = -1;
    // The override, else the kept id, else the active definition's, else the base's (or -1).
    [[nodiscard]] int32_t GetMovementSetId() const override;
    // The active definition's height when it gives one, else as any character.
    [[nodiscard]] int32_t GetHeight() const override;
    // The base definition's curved-movement byte (false without one).
    [[nodiscard]] bool UsesCurvedMovement() const;

private:
    AssetHandle m_altModel;
    AssetHandle m_model;
    OwnedArrayBundle m_builtModelA;
    OwnedArrayBundle m_builtModelB;
    CharacterDefinitionState m_definition;
    int32_t m_activeVariantId = -1;
    String m_name;
    std::vector<SpriteFrame> m_icons;
    std::unique_ptr<OverheadIconRecord> m_spareIconRecord;
};

} // namespace hvn
