#pragma once

#include "archive/ArchiveStatus.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hvn {

class FileSystemSqlStore;
class PreloadList;

// An inventory icon's sprite-atlas key taken apart, in the object-sprite key's layout: bits 0-16
// the item id, bits 18-19 the outline mode, bit 20 the model-resource-set flag, bits 21-44 the
// outline colour.
struct ItemIconAtlasKey {
    int32_t itemId = 0;
    uint8_t outlineMode = 0;
    bool resourceSet = false;
    uint32_t outlineColour = 0;

    [[nodiscard]] static ItemIconAtlasKey Decode(int64_t key);
};

// The graphic component that draws one inventory icon into the sprite atlas. The object-sprite
// renderer provides the real one; the warm-up only sets the icon, forces a redraw and asks for it.
//
// Main thread only.
class InventoryIconComponent {
public:
    virtual ~InventoryIconComponent() = default;
    // Sets the item (dropping the component's asset handles and model reference), the outline
    // mode and colour and the resource-set flag, and marks the component for layout.
    virtual void SetIcon(const ItemIconAtlasKey& icon) = 0;
    // Forces a redraw and draws the icon into the atlas: Ready once the atlas holds it complete.
    [[nodiscard]] virtual ArchiveStatus DrawIntoAtlas() = 0;
};

// What the icon warm-up needs of the application. Main thread only.
class InventoryIconPreloadHost {
public:
    virtual ~InventoryIconPreloadHost() = default;
    // The definition registry has finished building and has nothing pending.
    [[nodiscard]] virtual bool DefinitionsSettled() = 0;
    // The item's definition: Pending while it loads, NotFound when it does not exist (or no item
    // manager exists).
    [[nodiscard]] virtual ArchiveStatus FindItem(int32_t itemId) = 0;
    // A graphic component on the interface manager's definition store with default properties.
    [[nodiscard]] virtual std::unique_ptr<InventoryIconComponent> CreateIconComponent() = 0;
    // The canvas state around the draws: pushed cleared, popped after.
    virtual void PushClearedCanvasState() = 0;
    virtual void PopCanvasState() = 0;
};

// Renders the inventory icons remembered from earlier runs into the sprite atlas before they are
// needed, at most kIconsPerFrame per frame, and saves the list at most every kSaveCheckMs once
// done. The list takes the icons drawn during play (PreloadList::Use) exactly while the warm-up
// is done; each step switches it accordingly. Keys of items that no longer exist are dropped from the list for good; icons not ready
// yet hold the progress back, so they are drawn again on the next frame.
//
// Main thread only.
class InventoryIconPreload {
public:
    static constexpr uint32_t kIconsPerFrame = 100;
    static constexpr uint64_t kSaveCheckMs = 30000;
    static constexpr const char* kStoreKey = "PreloadList";
    static constexpr uint8_t kRecordMagic = 3;
    static constexpr uint8_t kRecordVersion = 4;

    InventoryIconPreload() = default;
    ~InventoryIconPreload();
    InventoryIconPreload(const InventoryIconPreload&) = delete;
    InventoryIconPreload& operator=(const InventoryIconPreload&) = delete;

    // The store the list is saved to (null: never saved).
    void SetStore(std::shared_ptr<FileSystemSqlStore> store) { m_store = std::move(store); }

    // One frame of the warm-up: draws the next icons while not done, enables the list when done
    // (disables it otherwise), then runs the save check once done. `nowMs` is the monotonic clock in milliseconds.
    void Step(InventoryIconPreloadHost& host, PreloadList& list, uint64_t nowMs);
    // The list's saved form: the bytes 3 and 4, the count as a big-endian 16-bit value, then
    // every key as 8 little-endian bytes.
    [[nodiscard]] static std::string EncodeRecord(const PreloadList& list);
    // Queues the list's write to the store; false without a store.
    bool Save(const PreloadList& list);
    // Asks the store for the list the last run saved; the keys it holds are appended to the list
    // when the store delivers them (PumpAll). The list must outlive this object; a delivery
    // after this object is gone is dropped. Keys that arrive after the warm-up was done (the
    // registry settled before the store answered) start it again, so that they are drawn ahead
    // too. False without a store.
    bool Restore(PreloadList& list);

    // A device release or reset starts the warm-up over: the atlas lost the icons.
    void OnDeviceReset();

    [[nodiscard]] bool IsDone() const { return m_done; }
    [[nodiscard]] uint32_t Percentage() const { return m_percentage; }
    [[nodiscard]] size_t ProgressIndex() const { return m_progressIndex; }
    [[nodiscard]] bool HasComponent() const { return m_component != nullptr; }

private:
    void DrawIcons(InventoryIconPreloadHost& host, PreloadList& list);
    void SaveCheck(PreloadList& list, uint64_t nowMs);

    bool m_done = false;
    uint32_t m_percentage = 0;
    size_t m_progressIndex = 0;
    uint64_t m_lastCheckMs = 0;
    std::shared_ptr<FileSystemSqlStore> m_store;
    std::unique_ptr<InventoryIconComponent> m_component;
    // The list a pending read fills, and whether it brought keys. Watched by the store's pending
    // read: once this object is gone the read is dropped.
    struct ReadTarget {
        PreloadList* list = nullptr;
        bool keysArrived = false;
    };
    std::shared_ptr<ReadTarget> m_readTarget;
};

} // namespace hvn
