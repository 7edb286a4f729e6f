#pragma once

#include "core/BoundingBox.h"
#include "core/HighlightFade.h"
#include "core/ScreenProjection.h"
#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "models/ParticleBatch.h"
#include "scene/ItemFlagMap.h"
#include "scene/ObjectEntity.h"
#include "scene/PlacedObject.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class ItemObjectEntity;
class ObjectGroupEntity;
class Model;
class SceneDrawTarget;
struct ObjectScreenView;
struct ObjectViewInfo;

// One object a group stands for. Items with their own transform get an item object so that they
// can be picked, highlighted, hidden by level and raise what stands on them.
struct GroupItem {
    int32_t itemId { 0 };
    int32_t level { 0 };
    int32_t footprintLevel { 0 };
    // The highest level the item is tested against when a view hides upper levels; -1 = not tested.
    int32_t topLevel { -1 };
    int16_t secondOffset { 0 };
    int16_t firstOffset { 0 };
    int32_t tileX { 0 };
    int32_t tileZ { 0 };
    Vector3f pivot;
    int32_t sizeX { 1 };
    int32_t sizeZ { 1 };
    BoundingBox box;
    uint8_t hasTransform { 0 };
    uint8_t shape { 0 };
    uint8_t rotation { 0 };
    uint8_t flagByte { 0 };
    uint8_t definitionFlag { 0 };
    // Roof items are hidden while roofs are (entry flag 0x04).
    uint8_t roof { 0 };
    // The byte scripts set on the scenery object the item stands for (it may have no object of
    // its own, so the item keeps it).
    uint8_t scriptFlag { 0 };
    SharedPtr<ObjectDefinition> definition;
    SharedPtr<ItemObjectEntity> itemObject;
    int32_t modelId { -1 };

    // Whether the item raises what stands on it (either offset value set).
    [[nodiscard]] bool ContributesOffset() const { return firstOffset != 0 || secondOffset != 0; }
};

// An ambient sound of a group: a looping sound and one-shots drawn from candidates at random
// delays (ticks). Distances in tiles.
struct GroupSoundEntry {
    int32_t loopingSoundId { -1 };
    int16_t volume { 0 };
    int16_t outerDistance { 0 };
    int16_t innerDistance { 0 };
    int32_t finalLow { 0 };
    int32_t finalHigh { 0 };
    std::vector<int32_t> candidates;
    int32_t delayLow { 0 };
    int32_t delayHigh { 0 };
    uint8_t flags { 0 };
    Vector3f position;
    int32_t level { -1 };
};

// One object a group stands for, with its own node under the group's (kind 12): picked,
// highlighted, hidden by level and raising the tiles it stands on. Main thread only; its pool
// holds 2,048 blocks and uses the heap beyond them.
class ItemObjectEntity final : private AdoptedNodeHolder, public ObjectEntity {
public:
    static constexpr int32_t kPoolCapacity = 2048;
    struct PoolTag {};

    ItemObjectEntity(SceneNode* node, SceneRef scene, const GroupItem& item);
    ~ItemObjectEntity() override = default;

    // A new item object for the item in a block of the pool (the heap when it is full), with its
    // weak self reference filled; the item's reference and definition flag are set from it. The
    // object owns the node and gives it back when it ends.
    [[nodiscard]] static SharedPtr<ItemObjectEntity> Create(SceneNode* node, SceneRef scene, GroupItem& item);

    [[nodiscard]] int32_t GetDefinitionId() const override;
    [[nodiscard]] bool IsPlacedObject() const override { return false; }
    [[nodiscard]] const SharedPtr<ObjectDefinition>& GetDefinitionRef() const override { return definition; }
    [[nodiscard]] uint8_t GetShape() const override { return shape; }
    [[nodiscard]] uint8_t GetRotation() const override { return rotation; }
    // The quarter turns about y and the node's local position, unscaled.
    void GetPlacement(ObjectPlacement& out) const override;
    [[nodiscard]] int32_t GetSizeX() const override;
    [[nodiscard]] int32_t GetSizeZ() const override;
    [[nodiscard]] int32_t GetModelId() const override { return modelId; }
    void StartHighlightPulse(int32_t tick) override;
    void SetHighlightTick(int32_t tick) override { fade.markTick = tick; }

    // A definition without the hidden reference.
    [[nodiscard]] bool HasDefinition() const override;
    // The group model's triangles of this item's sub-mesh (its model id; -1 the whole model)
    // against the query, placed by the model's world matrix. 0 without a group, model or an
    // item record that points here. Runs on pick workers: only reads the group, its model and
    // their matrices, and keeps its arrays in a per-thread scratch query.
    [[nodiscard]] int32_t TestPick(const PickQuery& query) override;
    // The group this item belongs to (the owner of its node's parent) and the group's record
    // that points at this item; null when either is missing.
    [[nodiscard]] const ObjectGroupEntity* Group() const;
    [[nodiscard]] const GroupItem* GroupRecord() const;
    // Through the installed placed-object services' screen view; see ProjectScreenBounds.
    void SubmitScreenBounds(SceneView* view, SceneNode& node) override;
    // Nothing while either hidden byte is set or the definition is not a screen target;
    // otherwise the node's world box gives the screen line and circle, and a visible circle puts
    // the item in the view's targets when its level is the view's and the list has room.
    void ProjectScreenBounds(const ObjectScreenView& view);
    // With the groups' highlight style in mode 2 (or mode 1 while the scene manager's reveal
    // grows) and a highlighted definition: force, or the tick right after the stored one,
    // takes the tick; a distance of 0 or more is kept. Each item by one pick worker at a time.
    void UpdateHighlight(int32_t tick, bool force, float squaredDistance) override;

    // Mode 1 adds the stored offset values over the item's footprint, any other mode withdraws
    // them; nothing while the skip byte is set or for shapes that raise nothing.
    void ApplyFootprintOffset(int32_t mode);

    int32_t levelCopy { 0 };
    int32_t tileX { 0 };
    int32_t tileZ { 0 };
    SharedPtr<ObjectDefinition> definition;
    int32_t footprintValue { 0 };
    uint8_t flagByte { 0 };
    uint8_t shape { 0 };
    uint8_t rotation { 0 };
    uint8_t skip { 0 };
    int16_t firstOffset { 0 };
    int16_t secondOffset { 0 };
    uint8_t hiddenByBit2 { 0 };
    uint8_t hiddenByOtherBits { 0 };
    int32_t modelId { -1 };
    // Where the group keeps this item's record, checked before use (a scan finds it otherwise).
    size_t recordIndex { SIZE_MAX };
    HighlightFade fade;
    // The screen line and circle of the last screen-bounds pass.
    ScreenBounds screenLine;
    ScreenSphere screenCircle;
};

// One built model standing for many placed objects, the group's items (kind 8). It draws the
// shared model with the items a view shows, keeps three item flag maps (1: hidden for the level
// and highlighted, 2: views with flag bits 0x84 or 0x01, 3: own-level views), plays the items'
// ambient sounds, highlights its items from their item objects' fades and lights the model from
// its first item's square.
//
// Main thread only; its pool holds 400 blocks and uses the heap beyond them.
class ObjectGroupEntity final : public ObjectEntity {
public:
    static constexpr int32_t kPoolCapacity = 400;
    struct PoolTag {};
    static constexpr size_t kMapCount = 3;
    // Entry flags (first byte) and extra flags (second byte) of the item flag maps.
    static constexpr uint8_t kEntryShown = 0x01;
    static constexpr uint8_t kEntryHidden = 0x02;
    static constexpr uint8_t kEntryRoof = 0x04;
    static constexpr uint8_t kExtraSteady = 0x01;
    static constexpr uint8_t kExtraPulsing = 0x02;
    // The highlight style of groups and the mixer values of their sounds.
    static constexpr size_t kHighlightStyle = 5;
    static constexpr int32_t kOneShotGroup = 14;
    static constexpr int32_t kOneShotKind = 2;
    static constexpr int32_t kLoopGroup = 15;
    static constexpr int32_t kLoopKind = 1;

    // Copies the items and makes an item object under a node of its own for every item with a
    // transform; the model's box becomes the node's bounds.
    ObjectGroupEntity(SceneNode* node, SceneRef scene, uint8_t showInFlag1Views, uint8_t hideInFlag4Views,
                      SharedPtr<Model> model, std::vector<GroupItem> items);
    ~ObjectGroupEntity() override;

    // A new group in a block of the pool (the heap when it is full) with its weak self reference.
    [[nodiscard]] static SharedPtr<ObjectGroupEntity> Create(SceneNode* node, SceneRef scene, uint8_t showInFlag1Views,
                                                             uint8_t hideInFlag4Views, SharedPtr<Model> model,
                                                             std::vector<GroupItem> items);

    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SetFrameMark(bool mark) override;
    [[nodiscard]] bool HasFrameMark() const override;
    void SubmitForRender(RenderSubmission& submission) override;
    void Dispose() override;
    // The looping sounds: started once, stopped when silent so that a later update restarts them.
    bool UpdateVoicePositions() override;

    [[nodiscard]] int32_t GetDefinitionId() const override { return -1; }
    [[nodiscard]] bool IsPlacedObject() const override { return false; }
    void GetPlacement(ObjectPlacement& out) const override { out = ObjectPlacement {}; }

    // What a view draws of the group: the item flag map it filters by (0: none) and the level
    // items are tested against.
    struct ViewChoice {
        size_t map { 0 };
        int32_t referenceLevel { 0 };
    };
    [[nodiscard]] ViewChoice ChooseView(const ObjectViewInfo& view) const;
    // Whether a view with these flags takes the group (level, flag-1 and flag-4 view tests).
    [[nodiscard]] bool AdmitToView(const ObjectViewInfo& view);
    // Updates the item flags for the view and answers the filter to draw with (null: every item).
    [[nodiscard]] const ItemFlagMap* PrepareItemFlags(const ObjectViewInfo& view);
    // AdmitToView, PrepareItemFlags and the draw of the model and its attachments.
    void SubmitToView(const ObjectViewInfo& view, SceneDrawTarget& target);

    // Sets `bits` in the item's entry of map `map` (1..3). Nothing when every bit was set already.
    // In map 1 the item object's footprint is withdrawn when its first flag is set, its hidden
    // bytes follow the flags and the map becomes dirty.
    void SetItemFlags(size_t map, GroupItem& item, uint8_t bits);
    // Clears `bits` when all are set; in map 1 the footprint is restored when the last flag goes.
    void ClearItemFlags(size_t map, GroupItem& item, uint8_t bits);

    [[nodiscard]] ItemFlagMap& Map(size_t map) { return maps[map - 1]; }
    [[nodiscard]] const SharedPtr<Model>& GetModel() const { return model; }

    uint8_t showInFlag1Views { 0 };
    uint8_t hideInFlag4Views { 0 };
    std::vector<GroupItem> items;
    uint8_t nearLightDecided { 0 };
    std::vector<GroupSoundEntry> sounds;
    std::vector<int32_t> soundTimers;
    SharedPtr<Model> model;
    ParticleBatchList attachments;
    std::vector<HiddenAttachment> drawnItemFlags;
    std::array<ItemFlagMap, kMapCount> maps;

private:
    void PlayOneShots(int32_t elapsed);
    void UpdateItemHighlights(int32_t tick, float seconds);
    void LightFromFirstItem(uint64_t now);
    void UpdateAttachments(const Matrix44& worldMatrix);
    void TestItemLevels(ItemFlagMap& map, int32_t referenceLevel);
    void TestHiddenRegion(ItemFlagMap& map);
    void ShowItem(ItemFlagMap& map, GroupItem& item, bool shown, bool followItemObject);
    void SetItemFlags(size_t map, GroupItem& item, uint8_t bits, ItemFlagMap& flags);
    void ClearItemFlags(size_t map, GroupItem& item, uint8_t bits, ItemFlagMap& flags);
    void FollowFirstMap(GroupItem& item, uint8_t before, uint8_t after);
};

} // namespace hvn
