#pragma once

#include "core/Matrix44.h"
#include "core/ScreenProjection.h"
#include "core/SharedPtr.h"
#include "models/requests/ModelRequest.h"
#include "scene/PlacedObjectServices.h"
#include "scene/SceneEntity.h"
#include "scene/WorldEntityServices.h"

#include <cstdint>
#include <vector>

namespace hvn {

class ConfigDefinitions;
class Model;
class TileEntityRegistry;
struct TileLocation;

// What a stack reads of an item's definition: its value, whether it stacks (its value then counts
// once per unit held, plus one), whether it lies at a random spot of its tile and the flag whose
// inverse the entry keeps.
struct ItemStackTraits {
    int32_t value { 0 };
    bool stackable { false };
    bool randomPlacement { false };
    bool flag { false };
};

// The traits of an item from the definition registry: value, stackable (stack mode 1), random
// placement (the flag of opcode 157) and the flag of opcode 15. False until the registry is built
// and while the item's definition has not loaded.
[[nodiscard]] bool ReadItemStackTraits(const ConfigDefinitions& registry, int32_t itemId, ItemStackTraits& out);

// One item lying in a stack: its id and amount, the load of its item's model and its own
// instance of that model once loaded, its placement and the cached inverse of the definition's
// flag (2 until the definition was read).
struct ItemStackEntry {
    static constexpr int32_t kUnresolved = 2;

    int32_t itemId { -1 };
    int32_t amount { 0 };
    AssetHandle loading;
    SharedPtr<Model> model;
    // Its translation stays (0, 0, 0) until the entry is placed.
    Matrix44 matrix;
    int32_t resolved { kUnresolved };

    [[nodiscard]] bool IsPlaced() const { return matrix.m[12] != 0.0f || matrix.m[13] != 0.0f || matrix.m[14] != 0.0f; }
};

// The view a stack's screen bounds are projected with and the scene's screen-target list it feeds
// (never past its capacity).
struct StackScreenView {
    Matrix44 view;
    Matrix44 projection;
    int32_t width { 0 };
    int32_t height { 0 };
    int32_t currentLevel { 0 };
    std::vector<SharedPtr<SceneEntity>>* targets { nullptr };
    size_t capacity { 0 };
};

// What item stacks need beyond the common world-entity services: the item definitions, the
// highlight style table and the screen-bounds pass.
class ItemStackServices : public WorldEntityServices {
public:
    // The traits of an item whose definition has loaded; false while the registry is building
    // or the definition has no data yet.
    [[nodiscard]] virtual bool GetItemTraits(int32_t itemId, ItemStackTraits& out) = 0;
    // The mode of an entry of the highlight style table (2: stamped, 1: on the view setting).
    [[nodiscard]] virtual uint32_t HighlightStyleMode(int32_t entry) const = 0;
    // The view settings enable mode-1 highlighting.
    [[nodiscard]] virtual bool ModeOneHighlighting() const = 0;
    // The matrices, size and target list of a screen-bounds pass; false when there is none.
    [[nodiscard]] virtual bool ResolveScreen(SceneView* view, StackScreenView& out) = 0;
    // Asks for the model of the item as it shows for `amount` (its stack variant) into `handle`:
    // Pending while the registry is building or the definition or the model is on its way,
    // NotFound when there can be none.
    [[nodiscard]] virtual ArchiveStatus RequestItemModel(int32_t itemId, int32_t amount, AssetHandle& handle) = 0;
};

// The items lying on one tile of one level (entity kind 3). The node stands on the tile's corner;
// the stack shows at most three of its items: the most valuable one, the next one with another
// id and the last one whose id differs from both, each placed on the ground around the tile
// centre, lit by the map square and highlighted like other entities.
//
// The stored entries are kept ordered by value (OrderLayers); RefreshContents rebuilds the shown
// ones; Update places them once their models have arrived. Main thread only.
class ItemStackEntity final : public SceneEntity, public WeakSelf<ItemStackEntity> {
public:
    static constexpr size_t kReservedEntries = 64;
    static constexpr size_t kReservedVisible = 4;
    // The entry of the highlight style table stacks use.
    static constexpr int32_t kHighlightEntry = 6;
    // A mesh or quad part's render flag that draws it highlighted.
    static constexpr uint32_t kHighlightFlag = 0x100;
    static constexpr float kNotPlaced = -1.0f;
    // Half a tile: from the node at the tile corner to the tile centre.
    static constexpr float kTileCentre = 256.0f;
    // Models are lifted this far above the ground they were fitted to.
    static constexpr float kLift = 15.0f;

    // A stack at world (x, y, z) (the tile's corner) on `level`; the node's position is set and
    // the stack stands on settled terrain when there is some.
    ItemStackEntity(SceneNode* node, SceneRef scene, ItemStackServices* services, int32_t level, const Vector3f& at);
    ~ItemStackEntity() override;

    // Made with its weak self reference filled.
    [[nodiscard]] static SharedPtr<ItemStackEntity> Make(SceneNode* node, SceneRef scene, ItemStackServices* services,
                                                         int32_t level, const Vector3f& at);

    // Stands the node on the ground under it when the map square there has settled terrain, and
    // takes the covering level of its tile; otherwise the node's height becomes -1 (not standing).
    // Either way the entries are placed again.
    void GroundToTerrain();

    // Sorts the stored entries: those whose definitions have not loaded first, then by
    // descending value (times amount + 1 for stackable items). Once the last entry's definition
    // has loaded the stack counts as ordered; until then the world update orders it again.
    // Then the shown entries are rebuilt.
    void OrderLayers();
    // The same sort under the item messages' name.
    void SortEntries() { OrderLayers(); }
    // Rebuilds the shown entries from the stored ones (see the class comment).
    void RefreshContents();
    // The models of the shown entries: an entry whose load is not ready or holds nothing asks
    // for its item's model again; once the load holds a model, an entry without an instance gets
    // one sharing the model's geometry. True when a shown entry holds an instance.
    bool RequestModels();
    void ReleaseContents();

    // An item the server dropped on a tile: appended to the tile's stack, which is made on a node
    // of the current scene's root (room for 3 children) and kept by the registry when the tile
    // has none; then the stack is ordered again. A tile the registry would not keep gets no
    // stack and the item is dropped, so a stack is never made that nothing holds. The stack, or
    // null when nothing was added.
    static ItemStackEntity* Add(TileEntityRegistry& registry, const TileLocation& tile, int32_t itemId, int32_t count);
    // Appends an item (the message side); the stack must be ordered again.
    void AddEntry(int32_t itemId, int32_t amount);
    // Removes the first stored entry of the item; false when there is none.
    bool RemoveEntry(int32_t itemId);

    // SceneEntity.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SubmitForRender(RenderSubmission& submission) override;
    void SubmitScreenBounds(SceneView* view, SceneNode& node) override;
    void Dispose() override;
    void StartHighlightPulse(int32_t stamp) override;
    void SetHighlightTick(int32_t stamp) override;
    void UpdateHighlight(int32_t stamp, bool force, float intensity) override;
    [[nodiscard]] bool IsVisibleOnLevel() const override;
    // A stack with items answers the pick pass.
    [[nodiscard]] bool HasDefinition() const override { return !m_entries.empty(); }
    // 1 when the query touches the model of a shown item that has been placed; while none has
    // a model with triangles, the pick box answers. Runs on a pick worker: reads only.
    [[nodiscard]] int32_t TestPick(const PickQuery& query) override;

    // Sets or clears the highlight flag of every part of every shown model.
    void SetHighlighted(bool on);
    [[nodiscard]] bool IsHighlighted() const;

    [[nodiscard]] std::vector<ItemStackEntry>& Entries() { return m_entries; }
    [[nodiscard]] const std::vector<ItemStackEntry>& Entries() const { return m_entries; }
    [[nodiscard]] const std::vector<ItemStackEntry>& VisibleEntries() const { return m_visible; }
    [[nodiscard]] std::vector<ItemStackEntry>& VisibleEntries() { return m_visible; }
    [[nodiscard]] bool IsOrdered() const { return m_ordered != 0; }
    [[nodiscard]] bool IsPlaced() const { return m_placed != 0; }
    [[nodiscard]] float PlacedHeight() const { return m_placedHeight; }
    [[nodiscard]] const ObjectHighlightFade& Highlight() const { return m_highlight; }
    [[nodiscard]] const ScreenBounds& GetScreenBounds() const { return m_screenBounds; }

private:
    // The sort key; false while the definition has not loaded.
    [[nodiscard]] bool EffectivePriority(const ItemStackEntry& entry, int32_t& priority);
    // Places the entry at the ground around the tile centre; false when the fit to the ground
    // failed (the stack then stays unplaced).
    bool PlaceEntry(ItemStackEntry& entry, const ItemStackTraits* traits);
    void Unplace()
    {
        m_placed = 0;
        m_placedHeight = kNotPlaced;
    }

    ItemStackServices* m_services;
    float m_placedHeight { kNotPlaced };
    std::vector<ItemStackEntry> m_entries;
    std::vector<ItemStackEntry> m_visible;
    uint8_t m_placed { 0 };
    uint8_t m_ordered { 0 };
    ObjectHighlightFade m_highlight;
    ScreenBounds m_screenBounds;
};

// The kind-3 entity with its ordered list of layers is the item stack.
using LayeredEntity = ItemStackEntity;

} // namespace hvn
