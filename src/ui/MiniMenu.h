#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector3f.h"
#include "core/Vector.h"
#include "ui/FontHolder.h"
#include "ui/MenuRenderer.h"
#include "ui/MenuEntry.h"
#include "ui/MenuGroup.h"
#include "ui/WorldOptionSources.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

class Canvas2D;
class DrawServices;
class MiniMenuHost;
class Component;
class InterfaceManager;
class WorldPickHost;
class SceneEntity;
class SpriteCache;
struct MouseEvent;

// The option menu: producers add options each tick; Update decides what a click does (perform
// the default option, open the list, or perform the row clicked in the open list). The
// application owns one for the life of the process. Main thread only.
class MiniMenu {
public:
    static constexpr int32_t kMaxOptions = 500;
    static constexpr int32_t kIconCapacity = 20;
    static constexpr int32_t kScriptBudget = 500000;
    using EntryList = SmallVector<MenuEntryPtr, 48>;

    // `defaultFont` is the font of both lists while they name none of their own.
    MiniMenu(MiniMenuHost& host, FontHolder::FaceSource fonts, FontHolder::DefaultFont defaultFont);
    virtual ~MiniMenu();
    MiniMenu(const MiniMenu&) = delete;
    MiniMenu& operator=(const MiniMenu&) = delete;

    // Application-mode listener: re-reads the language texts.
    virtual void OnAppModeChange(int32_t mode);

    void SetLanguage();
    void ApplyLanguage() { SetLanguage(); }

    void AddOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                   const WeakPtr<MenuTargetEntity>& target, int32_t objectId, int32_t param1, int32_t param2,
                   int32_t param3, uint8_t flagA, uint8_t markerFlag, int32_t groupKey, uint8_t ungrouped, bool keep,
                   const Vector<int32_t>* icons, bool side, int32_t priorityClass);
    // The checked forms: dropped while the list is open (unless script-driven) or full.
    void AddEntityOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                         const WeakPtr<MenuTargetEntity>& target, int32_t param1, int32_t param2, int32_t param3,
                         int32_t groupKey, bool keep, const Vector<int32_t>* icons, bool side, int32_t priorityClass);
    void AddValueOption(const char* opText, const char* targetText, int32_t cursor, int32_t actionCode,
                        const WeakPtr<MenuTargetEntity>& target, int32_t objectId, int32_t param1, int32_t param2,
                        int32_t param3, int32_t groupKey, uint8_t ungrouped, bool keep, const Vector<int32_t>* icons,
                        bool side, int32_t priorityClass);
    // "Walk here" (or "Face here" in face mode) for a tile; kind 0 world view, 1 minimap.
    void AddWalkOption(int32_t tileX, int32_t tileY, int32_t kind);

    // The option producers of one target each. The two character producers store the build
    // stamp in the target first and add nothing when it was there already or when more than 399
    // options are held.
    void AddNpcOptions(const NpcOptionSource& npc, const WorldOptionContext& context, bool side, int32_t stamp);
    void AddPlayerOptions(const PlayerOptionSource& player, const WorldOptionContext& context, int32_t stamp);
    // One NPC op: a cursor of -1 takes the default op cursor; an op index outside 1..5 counts as 0.
    void AddNpcOption(const NpcOptionSource& npc, int32_t op, int32_t cursor, const char* targetText,
                      const char* opText, bool lowPriority, bool side, int32_t priorityClass,
                      int32_t defaultOpCursor);
    // Adds nothing for a component without a uid (index 0xffff).
    void AddComponentOptions(const Component& component, InterfaceManager& interfaces, const WorldOptionContext& context,
                             const std::function<Vector<int32_t>(int32_t objectId)>& objectIcons);
    void AddLocationOptions(const LocationOptionSource& location, const WorldOptionContext& context);
    void AddGroundItemOptions(const GroundStackOptionSource& stack, const WorldOptionContext& context);
    // Refills the menu from what lies under the mouse over the world view (position relative to
    // the view's top-left corner, canvas pixels): the tile's walk, face-here or use-on-tile option,
    // then every picked entity's options, the nearest last. Nothing without a scene or with a
    // singular camera. `interfaces` may be null (no target mode).
    // The pick is kept (the tile and the picked entities, the nearest last): a pick that finds
    // no scene, or a singular camera, keeps nothing.
    void PickAtMouse(float mouseX, float mouseY, float viewWidth, float viewHeight, WorldPickHost& world,
                     const WorldOptionContext& context, InterfaceManager* interfaces, int32_t stamp);
    // Offers the options of the kept pick again, in the same order, without casting a ray: the
    // ticks between two picks. Entities gone since the pick offer nothing.
    void AddKeptPickOptions(WorldPickHost& world, const WorldOptionContext& context, InterfaceManager* interfaces,
                            int32_t stamp);
    // Whether every entity of the kept pick is still there. One the world let go (or replaced by
    // a new one, as a stack put down again is) makes the kept pick stale: the caller picks anew.
    [[nodiscard]] bool KeptPickHolds() const;
    // Forgets the kept pick (the pointer left the world, or the world went).
    void ClearKeptPick();
    [[nodiscard]] bool HasKeptTilePick() const { return m_keptTile.valid; }
    [[nodiscard]] size_t KeptEntityPickCount() const { return m_keptEntityPicks.size(); }
    // The last march sample found above the ground.
    [[nodiscard]] const Vector3f& LastGroundPoint() const { return m_lastGroundPoint; }
    // The player ops the server sets, index 0..7; an empty text is no op.
    std::array<PlayerOp, 8> playerOps;

    // Appends and files an option; the position in the list it went to.
    size_t InsertEntry(const MenuEntryPtr& option, bool keep, bool side);

    void Reset(bool clearKept);
    void Close(uint8_t reason);
    [[nodiscard]] int32_t RowAtPoint(int32_t count, int32_t top, float y) const;
    void Update();

    [[nodiscard]] MenuEntryPtr FindSnapshotEntry(int32_t groupIndex, int32_t index) const;
    [[nodiscard]] MenuEntryPtr FindEntry(int32_t groupIndex, int32_t index) const
    {
        return FindSnapshotEntry(groupIndex, index);
    }

    // Icon width of the cache (-1: no valid sprite).
    [[nodiscard]] int32_t GetIcon(int32_t iconId);
    [[nodiscard]] int32_t MeasureOption(const MenuEntry& option, const FontFace& face);
    void Open(float x, float y);
    void HandlePendingClick(float x, float y);
    // Before a tick refills the options: closes the open list when the pointer left it since the
    // previous update and before the tick's press. Input arrives once a frame, so on a slow frame
    // a move away, a move elsewhere and a press can all reach one tick; the press then belongs
    // to what lies under it, not to the list the pointer had left.
    void CloseIfPointerLeft();
    void RunPendingClick(float x, float y) { HandlePendingClick(x, y); }
    void ActivateOption(const MenuEntryPtr& option, float x, float y);
    void ExecuteEntry(const MenuEntryPtr& option, float x, float y) { ActivateOption(option, x, y); }
    // The walk action's handler.
    void WalkAction(const MenuEntry& option);
    // The component actions: the option of a component (57), its continue (30) and target mode
    // begun with it (25). A component that does not resolve is ignored.
    void ComponentOptionAction(const MenuEntry& option);
    void ContinueAction(const MenuEntry& option);
    void TargetModeAction(const MenuEntry& option);

    [[nodiscard]] MiniMenuHost& Host() { return m_host; }

    // Script-operation setters.
    void SetScriptDriven(int32_t value);
    void SetMaxRows(int32_t rows) { m_maxRows = rows; }
    // A value the scripts select and the menu keeps for its owner; the menu itself draws nothing
    // from it.
    void SetSelectedValue(int32_t value) { m_selectedValue = value; }
    [[nodiscard]] int32_t SelectedValue() const { return m_selectedValue; }
    void SetSwallowNextClick() { m_swallowNextClick = 1; }
    // Makes the framed list (true) or the plain list (false) the one drawn.
    void UseScriptStyle(bool script);
    // Replaces the framed list by one configured with the script operation's twelve values and
    // makes it the one drawn.
    void SetFramedRenderer(const SkinnedMenuStyle::Values& values);
    // Replaces the framed list by one of the default look and makes the plain list the one drawn.
    void ResetFramedRenderer();
    // Whether the framed list is the one drawn.
    [[nodiscard]] bool FramedRendererActive() const { return m_menuFont == m_scriptStyle.get(); }
    // The sprite cache framed lists load their sprites from (borrowed; null: none load).
    void SetSpriteCache(SpriteCache* sprites) { m_spriteCache = sprites; }
    // Draws the open list (nothing while it is closed) with the active renderer.
    void Draw(Canvas2D& canvas, DrawServices& services, float mouseX, float mouseY);
    // The flag a server message sets.
    void SetServerFlag(bool flag) { m_serverFlag = flag; }
    [[nodiscard]] bool ServerFlag() const { return m_serverFlag; }
    void SetFaceHereMode(bool on) { m_faceHereMode = on; }

    [[nodiscard]] const MenuAction& Action(int32_t code) const;
    [[nodiscard]] MenuAction& MutableAction(int32_t code);
    [[nodiscard]] int32_t LocationActionCode(int32_t op) const { return m_locationActions[op]; }
    [[nodiscard]] int32_t GroundItemActionCode(int32_t op) const { return m_groundItemActions[op]; }
    [[nodiscard]] int32_t PlayerActionCode(int32_t index) const { return m_playerActions[index]; }
    [[nodiscard]] static int32_t NpcActionCode(int32_t op, bool lowPriority);

    struct Rect {
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        [[nodiscard]] bool Contains(float px, float py, int32_t grow = 0) const
        {
            return px >= float(x - grow) && px <= float(x + width + grow) && py >= float(y - grow)
                && py <= float(y + height + grow);
        }
    };

    // State read by drawing, scripts and tests.
    [[nodiscard]] bool IsOpen() const { return m_isOpen; }
    // The line of what a click would do stays drawn while the menu is open.
    [[nodiscard]] bool KeepsLine() const { return m_keepLine; }
    void SetKeepsLine(bool on) { m_keepLine = on; }
    [[nodiscard]] bool Grouped() const { return m_grouped; }
    [[nodiscard]] bool ScriptDriven() const { return m_scriptDriven; }
    [[nodiscard]] bool SnapshotTaken() const { return m_snapshotTaken; }
    [[nodiscard]] const EntryList& Entries() const { return m_entries; }
    [[nodiscard]] const EntryList& SideEntries() const { return m_sideEntries; }
    [[nodiscard]] const std::vector<MenuGroupPtr>& Groups() const
    {
        OrderGroups();
        return m_groupList;
    }
    [[nodiscard]] const std::vector<MenuEntryPtr>& SnapshotEntries() const { return m_snapshotEntries; }
    [[nodiscard]] const std::vector<MenuGroupPtr>& SnapshotGroups() const { return m_snapshotGroups; }
    [[nodiscard]] const MenuGroupPtr& OpenSubMenu() const { return m_openSubMenu; }
    [[nodiscard]] const Rect& MenuRect() const { return m_menuRect; }
    [[nodiscard]] const Rect& SubMenuRect() const { return m_subMenuRect; }
    [[nodiscard]] const MenuEntryPtr& DefaultEntry() const { return m_defaultEntry; }
    [[nodiscard]] const MenuEntryPtr& TopEntry() const { return m_topEntry; }
    [[nodiscard]] const MenuEntryPtr& SecondEntry() const { return m_secondEntry; }
    [[nodiscard]] const MenuEntryPtr& CancelEntry() const { return m_cancelEntry; }
    [[nodiscard]] int32_t PendingState() const { return m_pendingState; }
    [[nodiscard]] int32_t CrossKind() const { return m_crossKind; }
    [[nodiscard]] int32_t CrossX() const { return m_crossX; }
    [[nodiscard]] int32_t CrossY() const { return m_crossY; }
    [[nodiscard]] int32_t CrossAge() const { return m_crossAge; }
    [[nodiscard]] FontHolder& MenuFont() { return *m_menuFont; }
    [[nodiscard]] MenuRenderer& ActiveRenderer() { return *m_menuFont; }
    [[nodiscard]] SkinnedMenuStyle& ScriptStyle() { return *m_scriptStyle; }
    [[nodiscard]] PlainMenuRenderer& PlainStyle() { return m_defaultStyle; }
    // The localised "Choose Option" the list is titled with.
    [[nodiscard]] const String& TitleText() const { return m_titleText; }
    // An option's row text: option text, then the separator and target text, then the separator
    // and extra text (each when not empty).
    void EntryText(const MenuEntry& option, String& out) const { DisplayText(option, out); }
    // The same text as a new string: the label the option list measures and draws an entry by.
    // The separator goes before a target or extra text even when nothing precedes it.
    [[nodiscard]] String OptionLabel(const MenuEntry& option) const;
    [[nodiscard]] size_t IconCacheSize() const { return m_icons.size(); }
    [[nodiscard]] bool IconCached(int32_t iconId) const;

    // The language texts.
    const char* chooseOptionText = "";
    const char* faceHereText = "";
    const char* cancelText = "";
    const char* separatorText = "";
    const char* moreOptionsText = "";
    const char* continueText = "";
    const char* levelText = "";
    const char* selfText = "";
    const char* attackText = "";
    const char* examineText = "";
    const char* skillText = "";
    String walkText;
    int32_t walkCursor = -1;
    String faceText;
    int32_t faceCursor = -1;

private:
    struct IconEntry {
        int32_t id = 0;
        int32_t width = -1;
        uint64_t stamp = 0;
    };
    // The groups of one group key, ordered by target text.
    struct Bucket {
        int32_t key = 0;
        Vector<MenuGroupPtr> groups;
    };

    void InstallActions();
    // A fresh option or group: one the menu took back when nobody else held it, else a new one.
    [[nodiscard]] MenuEntryPtr NewEntry();
    [[nodiscard]] MenuGroupPtr NewGroup();
    [[nodiscard]] Bucket& BucketFor(int32_t key);
    // Takes the reset's options and groups back once only the menu holds them.
    void Reclaim();
    void FileIntoGroup(const MenuEntryPtr& option);
    void PlaceGroup(const MenuGroupPtr& group, bool isNew);
    // Puts the group list in its order after groups got new heads: targeting, ordinary, then
    // low-priority groups, the most recently headed first in each.
    void OrderGroups() const;
    void AgeIcons();
    void OpenSubMenuFor(const MenuGroupPtr& group, int32_t visualRow);
    void DisplayText(const MenuEntry& option, String& out) const;
    [[nodiscard]] const MouseEvent* OldestEvent() const;
    // Steps 8 and 9 of the update, given the event and the canvas point.
    void UpdateClosed(const MouseEvent* event, float px, float py, bool& endedEarly);
    void UpdateOpen(const MouseEvent* event, float px, float py);
    // Whether a pointer position reported since the previous update, up to the upTo-th move the
    // mouse reported, lay more than 10 pixels outside the open list (and its open sub-menu).
    [[nodiscard]] bool PointerLeftSinceLastUpdate(uint64_t upTo) const;

    MiniMenuHost& m_host;
    std::map<int32_t, MenuAction> m_actions;
    // The actions by code, for the lookup every added option makes.
    std::vector<MenuAction*> m_actionByCode;
    MenuAction m_noAction;
    bool m_isOpen = false;
    bool m_keepLine = false;
    bool m_grouped = false;
    bool m_faceHereMode = false;
    bool m_serverFlag = false;
    MenuGroupPtr m_openSubMenu;
    MenuEntryPtr m_cancelEntry;
    EntryList m_entries;
    EntryList m_sideEntries;
    EntryList m_ordinaryBuffer;
    EntryList m_targetingBuffer;
    EntryList m_privateCopy;
    EntryList m_keptEntries;
    EntryList m_keptSideEntries;
    // Buckets beyond the count in use keep their storage for the next tick.
    std::vector<Bucket> m_groupBuckets;
    size_t m_bucketCount = 0;
    // Options and groups of earlier ticks: held until only the menu holds them, then spare.
    Vector<MenuEntryPtr> m_heldEntries;
    Vector<MenuEntryPtr> m_spareEntries;
    Vector<MenuGroupPtr> m_heldGroups;
    Vector<MenuGroupPtr> m_spareGroups;
    // Ordered lazily (OrderGroups): placing a group only stamps it.
    mutable std::vector<MenuGroupPtr> m_groupList;
    mutable bool m_groupOrderStale = false;
    uint64_t m_placeCounter = 0;
    int32_t m_maxRows = -1;
    int32_t m_selectedValue = 0;
    Rect m_menuRect;
    Rect m_subMenuRect;
    MenuEntryPtr m_defaultEntry;
    MenuEntryPtr m_topEntry;
    MenuEntryPtr m_secondEntry;
    Vector<int32_t> m_defaultIcons;
    bool m_scriptDriven = false;
    std::vector<MenuEntryPtr> m_snapshotEntries;
    std::vector<MenuGroupPtr> m_snapshotGroups;
    bool m_snapshotTaken = false;
    uint8_t m_swallowNextClick = 0;
    // The pointer moves the mouse had reported at the previous update, and how many came since.
    uint64_t m_seenMoves = 0;
    uint32_t m_freshMoves = 0;
    int32_t m_pendingState = 0;
    MenuEntryPtr m_pendingEntry;
    int32_t m_crossKind = 0;
    int32_t m_crossX = 0;
    int32_t m_crossY = 0;
    int32_t m_crossAge = 0;
    float m_lastClickX = 0.0f;
    float m_lastClickY = 0.0f;
    FontHolder::FaceSource m_fonts;
    FontHolder::DefaultFont m_defaultFont;
    SpriteCache* m_spriteCache = nullptr;
    std::unique_ptr<SkinnedMenuStyle> m_scriptStyle;
    PlainMenuRenderer m_defaultStyle;
    MenuRenderer* m_menuFont;
    String m_titleText;
    std::array<int32_t, 20> m_playerActions {};
    std::array<int32_t, 6> m_groundItemActions { 18, 19, 20, 21, 22, 1004 };
    std::array<int32_t, 6> m_locationActions { 3, 4, 5, 6, 1001, 1002 };
    Vector3f m_lastGroundPoint;
    // The pick lists of the last pick: its tile and its entities, nearest last. Weak, so a kept
    // pick never holds an entity the world let go.
    struct KeptTile {
        bool valid = false;
        int32_t tileX = 0;
        int32_t tileY = 0;
    } m_keptTile;
    std::vector<WeakPtr<SceneEntity>> m_keptEntityPicks;
    void AddPickOptions(WorldPickHost& world, const WorldOptionContext& context, InterfaceManager* interfaces,
                        int32_t stamp);
    // Most recently used first.
    std::vector<IconEntry> m_icons;
    int32_t m_iconBudget = kIconCapacity;
    uint64_t m_iconStamp = 0;
};

} // namespace hvn
