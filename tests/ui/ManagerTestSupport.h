#pragma once
// The interface manager in tests: interfaces built from components in code and adopted by the
// store, a host whose answers the test sets, and a hook runner that records what it runs.

#include "core/HeapShared.h"
#include "net/ServerConnection.h"
#include "text/FontFace.h"
#include "ui/BasicComponents.h"
#include "ui/Clipboard.h"
#include "ui/ComponentHooks.h"
#include "ui/Containers.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "vars/ControllerState.h"
#include "vars/KeyboardState.h"
#include "vars/MouseState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kiln_test {

// The script id a test gives the hook of kind `kind` on the component with index `index`, so that
// the runner's record says which hook ran where.
constexpr int32_t ScriptOf(int kind, int index) { return kind * 1000 + index; }

class TestHost : public hvn::InterfaceHost {
public:
    int32_t CurrentMode() const override { return mode; }
    int32_t TickCounter() const override { return tick; }
    uint32_t ServerUpdateCount() const override { return updates; }
    hvn::SharedPtr<hvn::ServerConnection> ActiveConnection() const override { return connection; }
    bool DefinitionsReady() const override { return ready; }
    void LeaveStartupPresentation() override { ++leftStartup; }
    void CanvasSize(int32_t& w, int32_t& h) const override
    {
        w = width;
        h = height;
    }
    void PointerOnCanvas(float& x, float& y) const override
    {
        x = pointerX;
        y = pointerY;
    }
    int32_t HeldPointerCount() const override { return heldPointers; }
    uint64_t NowNanoseconds() const override { return now; }
    bool MenuShown() const override { return menuShown; }
    bool ConsoleOpen() const override { return consoleOpen; }
    bool OverlaysEnabled() const override { return overlaysEnabled; }
    void MenuRemoveInterfaceOptions(int32_t id) override { menuRemoved.push_back(id); }
    // What the per-frame pass asked of the option menu, in order: "collect <uid>" and "clear".
    void MenuCollectOptions(const hvn::ChildEntry& entry) override
    {
        menuCalls.push_back("collect " + std::to_string(entry.child ? entry.child->Uid() : -1));
    }
    void MenuClearCollected() override { menuCalls.push_back("clear"); }
    void MenuRunPendingClick(float x, float y) override { pendingClicks.push_back({ x, y }); }
    hvn::ArchiveStatus CursorImageOf(int32_t id, hvn::CursorImage& out) override
    {
        auto found = cursors.find(id);
        if (found == cursors.end())
            return hvn::ArchiveStatus::NotFound;
        if (cursorPending)
            return hvn::ArchiveStatus::Pending;
        out = found->second;
        return hvn::ArchiveStatus::Ready;
    }
    bool SetColourCursor(const hvn::CursorImage& image) override
    {
        cursorsSet.push_back(image);
        return cursorAccepted;
    }
    void SetSystemArrow() override { ++arrows; }
    hvn::SharedPtr<hvn::FontFace> FaceOfFont(int32_t id) override
    {
        auto found = faces.find(id);
        return found == faces.end() ? hvn::SharedPtr<hvn::FontFace>() : found->second;
    }
    hvn::Clipboard* SystemClipboard() override { return clipboard; }
    void SetWindowChangeCallback(std::function<void()> callback) override { windowChange = std::move(callback); }
    bool LoadingStageHolds() const override { return loadingHolds; }
    bool CustomCursorsEnabled() const override { return customCursors; }
    int32_t VSyncSetting() const override { return vSync; }
    void SetSwapInterval(int32_t interval) override { swapIntervals.push_back(interval); }
    int32_t MenuEntryCursor() const override { return menuCursor; }
    int32_t HoveredOptionCursor() const override { return optionCursor; }
    void DrawOverlays(hvn::Canvas2D& canvas) override
    {
        if (drawOverlays)
            drawOverlays(canvas);
    }
    bool ClickMarkerImages(int32_t customSprite, std::vector<hvn::SharedPtr<hvn::SpriteRef>>& out) override
    {
        markerSpritesAsked.push_back(customSprite);
        out = markerImages;
        return !markerImages.empty();
    }

    int32_t mode = 10;
    int32_t tick = 0;
    uint32_t updates = 0;
    hvn::SharedPtr<hvn::ServerConnection> connection;
    bool ready = true;
    int leftStartup = 0;
    int32_t width = 800;
    int32_t height = 600;
    float pointerX = 10.0f;
    float pointerY = 10.0f;
    int32_t heldPointers = 0;
    // The tick's clock; 0 = not started, so every interval is 0 until a test sets it.
    uint64_t now = 0;
    bool menuShown = false;
    bool consoleOpen = false;
    // The switch that shows the holder components (content kind 1405).
    bool overlaysEnabled = false;
    std::vector<int32_t> menuRemoved;
    std::vector<std::string> menuCalls;
    std::vector<std::pair<float, float>> pendingClicks;
    std::map<int32_t, hvn::CursorImage> cursors;
    bool cursorPending = false;
    bool cursorAccepted = true;
    std::vector<hvn::CursorImage> cursorsSet;
    int arrows = 0;
    std::map<int32_t, hvn::SharedPtr<hvn::FontFace>> faces;
    hvn::Clipboard* clipboard = nullptr;
    std::function<void()> windowChange;
    bool loadingHolds = false;
    bool customCursors = true;
    int32_t vSync = 2;
    std::vector<int32_t> swapIntervals;
    int32_t menuCursor = -1;
    int32_t optionCursor = -1;
    std::function<void(hvn::Canvas2D&)> drawOverlays;
    std::vector<hvn::SharedPtr<hvn::SpriteRef>> markerImages;
    std::vector<int32_t> markerSpritesAsked;
};

struct RunRecord {
    int32_t scriptId;
    uint64_t eventKey;
    int32_t mouseX;
    int32_t mouseY;
    int32_t keyCode;
    int32_t keyChar;
    int32_t valueA;
    int32_t valueB;
    int32_t opIndex;
    std::string eventText;
};

class RecordingRunner : public hvn::HookRunner {
public:
    void RunHook(const hvn::HookRequest& r, uint32_t limit) override
    {
        limits.push_back(limit);
        runs.push_back({ r.scriptId, r.eventKey, r.mouseX, r.mouseY, r.keyCode, r.keyChar, r.valueA, r.valueB,
                         r.opIndex, r.eventText.CStr() });
        if (onRun)
            onRun(r);
    }
    void RunInterfaceLoadHooks(int32_t interfaceId) override { loadHooks.push_back(interfaceId); }

    std::vector<int32_t> Scripts() const
    {
        std::vector<int32_t> ids;
        for (const RunRecord& run : runs)
            ids.push_back(run.scriptId);
        return ids;
    }

    std::vector<RunRecord> runs;
    std::vector<uint32_t> limits;
    std::vector<int32_t> loadHooks;
    std::function<void(const hvn::HookRequest&)> onRun;
};

// A component of the given type at a place of an interface under construction.
struct Node {
    uint8_t type = 0;
    int32_t parent = -1;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Builds interface `id` from the nodes (index = position) and hands it to the store.
inline hvn::SharedPtr<hvn::DecodedInterface> BuildInterface(hvn::InterfaceStore& store, int32_t id,
                                                            const std::vector<Node>& nodes)
{
    auto tree = hvn::MakeHeapShared<hvn::DecodedInterface>();
    tree->interfaceId = id;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        hvn::ComponentPtr c = hvn::MakeRecordComponent(&store, n.type, 0);
        c->interfaceId = uint16_t(id);
        c->componentIndex = uint16_t(i);
        c->parentIndex = n.parent < 0 ? hvn::Component::kUnset : uint16_t(n.parent);
        c->x = n.x;
        c->y = n.y;
        c->width = n.width;
        c->height = n.height;
        c->computedX = n.x;
        c->computedY = n.y;
        c->computedWidth = n.width;
        c->computedHeight = n.height;
        // Components take no part in the pass unless a test says so.
        c->interactive = 0;
        tree->components.PushBack(hvn::ChildEntry { 0, c });
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const hvn::ChildEntry& entry = tree->components[i];
        if (nodes[i].parent < 0) {
            tree->roots.PushBack(entry);
            continue;
        }
        const hvn::ComponentPtr& parent = tree->components[size_t(nodes[i].parent)].child;
        hvn::ComponentRef::IsContainer(parent)->AppendStaticChild(entry);
        entry.child->parent = parent;
    }
    store.Adopt(tree);
    return tree;
}

// Gives the component a hook of this kind whose script id is ScriptOf(kind, index).
inline void GiveHook(const hvn::ComponentPtr& c, int kind)
{
    hvn::ComponentHook hook;
    hook.scriptId = ScriptOf(kind, c->componentIndex);
    c->MutableHooks().Set(uint8_t(kind), hook);
}

// A manager over a store of adopted interfaces.
struct ManagerFixture {
    ManagerFixture() : store(&records, hvn::MakeRecordComponent), manager(host, store, runner)
    {
        keyboard.translate = false;
        manager.SetInput(&keyboard, &mouse, &controller);
    }

    // A left press at a canvas position, in the press ring, with the button held.
    void Press(float x, float y)
    {
        PointAt(x, y);
        mouse.buttonRing.Write(hvn::MouseEvent { 0, x, y, x, y, 0, 1 });
        mouse.buttonHeld[0] = 1;
    }

    // Puts the pointer at a canvas position, for the tick and for the host.
    void PointAt(float x, float y)
    {
        mouse.scaledX = x;
        mouse.scaledY = y;
        host.pointerX = x;
        host.pointerY = y;
    }

    hvn::ComponentPtr At(int32_t id, int index)
    {
        hvn::ArchiveStatus status = hvn::ArchiveStatus::NotFound;
        return store.GetComponent(status, int32_t(uint32_t(id) << 16 | uint32_t(index)));
    }

    hvn::SharedPtr<hvn::InterfaceLink> Link(int32_t id, int32_t parentId, int parentIndex, int32_t type)
    {
        return hvn::MakeHeapShared<hvn::InterfaceLink>(id, uint32_t(parentId) << 16 | uint32_t(parentIndex), type,
                                                       type == hvn::InterfaceLink::kByScript);
    }

    hvn::InterfaceRecordTable records;
    hvn::KeyboardState keyboard;
    hvn::MouseState mouse;
    hvn::ControllerState controller;
    TestHost host;
    RecordingRunner runner;
    hvn::InterfaceStore store;
    hvn::InterfaceManager manager;
};

} // namespace kiln_test
