#pragma once

#include "archive/ArchiveStatus.h"
#include "core/FixedString.h"
#include "core/SharedPtr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "ui/ClickMarker.h"
#include "ui/ComponentDraw.h"
#include "ui/Component.h"
#include "ui/ComponentServices.h"
#include "ui/HolderComponents.h"
#include "ui/HookRequest.h"
#include "vars/ControllerState.h"
#include "vars/KeyEvent.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hvn {

class Canvas2D;
class DrawServices;
class ChangeLog;
class DisplayScale;
struct DrawState;
class RenderContext;
class RenderTargetSet;
class ControllerState;
class DecodedInterface;
class FocusTarget;
class InterfaceHost;
class InterfaceLink;
class InterfaceStore;
class KeyboardState;
class MouseState;

// Reads a number typed into a text input: empty is 0; otherwise strtol in base 10, invalid on a
// range error. With the suffix rule a trailing K multiplies by 1,000 and M by 1,000,000, invalid
// when the magnitude would overflow 32 bits.
[[nodiscard]] bool ParseInputNumber(const String& text, bool withSuffix, int32_t& value);

// One pointer contact as the input dispatcher reports it: id -1 when lifted; the position is the
// contact's position plus its offset.
struct ContactPoint {
    int32_t id = -1;
    float x = 0.0f;
    float y = 0.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
};

// What the screen pass draws onto: the main render context (its default framebuffer is the
// window), the display scale that relates window pixels to the canvas and gives the interface
// render scale, and the render-target set the offscreen interface target comes from. All
// borrowed; the pass draws nothing while the context or the scale is missing.
struct ScreenSurface {
    RenderContext* context = nullptr;
    const DisplayScale* scale = nullptr;
    RenderTargetSet* targets = nullptr;
};

// A component's settings word and target parameter, as decoded or as overridden by the server.
struct SettingsPair {
    uint32_t settings = 0;
    int32_t targetParameter = -1;
};

// Everything interface-related on screen: the root interface, sub-interfaces open inside
// components, the server's setting overrides, queued hook requests, keyboard focus, target mode,
// the cursor, the drag and the per-tick input lists. The application owns one and tells it of
// mode changes. Scripts run only through the hook runner; everything else of the application is
// reached through the host.
//
// Walks over the open tree (layout, hit test, broadcast, component pass, drawing) never enter an
// interface that is already on the walk's path, so an interface opened inside one of its own
// components cannot make them endless.
//
// Main thread only.
class InterfaceManager final : public ChildDrawer, public ComponentServices {
public:
    using LinkPtr = SharedPtr<InterfaceLink>;

    // Passes of one hook list in one tick before the rest waits for the next tick (a hook that
    // queues itself again every run must not hold the tick forever).
    static constexpr int kMaxListPasses = 64;
    // Ticks a key event the focus holder refused keeps its key from firing key triggers.
    static constexpr int32_t kHeldKeyTicks = 50;
    // The longest op text message 106's one-byte size can carry.
    static constexpr size_t kMaxOpText = 247;

    // Registers itself as the store's component services and stores a relayout request in the
    // host's window change callback.
    InterfaceManager(InterfaceHost& host, InterfaceStore& store, HookRunner& runner);
    // Empties the window change callback first, then forgets the focus holder without telling
    // it (the holder only loses its reference), then releases everything else.
    ~InterfaceManager();
    InterfaceManager(const InterfaceManager&) = delete;
    InterfaceManager& operator=(const InterfaceManager&) = delete;

    // Input and change sources (borrowed; any may stay null).
    void SetInput(KeyboardState* keyboard, MouseState* mouse, ControllerState* controller);
    void SetChangeLog(const ChangeLog* log) { m_changeLog = log; }
    // The renderer's canvas the screen pass draws through (borrowed; null: nothing is drawn).
    void SetCanvas(Canvas2D* canvas) { m_canvas = canvas; }
    void SetScreen(const ScreenSurface& screen) { m_screen = screen; }
    // What text and image components draw with (fonts, atlas, item texts); null draws them bare.
    void SetDrawServices(DrawServices* services) { m_drawServices = services; }
    [[nodiscard]] DrawServices* GetDrawServices() const { return m_drawServices; }
    // The login-screen and lobby root interfaces the mode listener sets.
    void SetModeRoots(int32_t loginScreen, int32_t lobby)
    {
        m_loginScreenRoot = loginScreen;
        m_lobbyRoot = lobby;
    }

    // --- Application mode ---------------------------------------------------------------------
    void OnAppModeChange(int32_t oldMode, int32_t newMode);

    // --- Root and sub-interfaces --------------------------------------------------------------
    [[nodiscard]] int32_t RootInterfaceId() const { return m_rootId; }
    // As the server message that sets the top-level interface does.
    void SetRootInterface(int32_t interfaceId);
    [[nodiscard]] const SharedPtr<DecodedInterface>& RootInterface() const { return m_root; }
    // A component the manager keeps beside the root interface; dropped whenever the root changes.
    void SetHeldComponent(const ComponentPtr& component) { m_heldComponent = component; }
    [[nodiscard]] const ComponentPtr& HeldComponent() const { return m_heldComponent; }
    // False, with the table unchanged and the refusal reported, when the link's parent uid names
    // no component.
    bool OpenSubInterface(const LinkPtr& link, bool byScript);
    void CloseSubInterface(const LinkPtr& link, bool unload, bool quiet);
    void CloseLink(const LinkPtr& link, bool unload, bool quiet, std::vector<uint32_t>& keys);
    void MoveSubInterface(const LinkPtr& link, uint32_t newParentUid);
    void CloseModalInterfaces();
    void CloseAll();
    // Restarts the animations of an interface's model components.
    void InitModelComponents(int32_t interfaceId);
    // The link open at a parent uid (any state), or empty.
    [[nodiscard]] LinkPtr FindLink(uint32_t parentUid) const;
    // The open-interface table by parent uid, closed links included, in the table's own order.
    [[nodiscard]] const std::unordered_map<uint32_t, LinkPtr>& Links() const { return m_links; }

    // Settings scripts keep for the whole interface; the manager only stores them. Switch S's
    // latch stays set once S was set, until the application enters mode 10 or 20.
    struct ScriptSettings {
        uint8_t switchS = 0;
        uint8_t switchSLatch = 0;
        uint8_t switchU = 0;
        // Which of the option menu's hovered-entry records counts.
        uint8_t switchT = 0;
        std::array<int32_t, 4> screenRectangle {};
        std::array<int32_t, 2> firstPair {};
        std::array<int32_t, 2> secondPair {};
    };
    [[nodiscard]] ScriptSettings& ScriptState() { return m_scriptSettings; }
    [[nodiscard]] size_t OpenLinkCount() const { return m_links.size(); }

    // --- Setting overrides --------------------------------------------------------------------
    [[nodiscard]] SettingsPair GetComponentSettings(const Component& component) const;
    void SetSettingsOverride(int32_t uid, int32_t childId, uint32_t settings);
    void SetTargetParameterOverride(int32_t uid, int32_t childId, int32_t targetParameter);
    void DropSettingOverrides(int32_t interfaceId);
    // The override stored for (uid, child), child -1 standing for the component itself; false
    // when there is none or it is the empty pair {0, -1}, which counts as none.
    [[nodiscard]] bool FindSettingsOverride(int32_t uid, int32_t childId, SettingsPair& out) const;
    // Stores the whole pair for (uid, child).
    void StoreSettingsOverride(int32_t uid, int32_t childId, const SettingsPair& pair);

    // --- Hook requests, component operations, broadcasts --------------------------------------
    [[nodiscard]] HookRequestList& MainList() { return m_mainList; }
    [[nodiscard]] HookRequestList& TickList() { return m_tickList; }
    [[nodiscard]] HookRequestList& ReleaseList() { return m_releaseList; }
    // Runs the requests in the list now; those queued meanwhile stay in the list.
    void RunHookList(HookRequestList& list);
    // Runs the list until it stays empty, at most kMaxListPasses passes; false (reported) when
    // requests were left for the next tick.
    bool RunHookListUntilEmpty(HookRequestList& list);
    void ExecuteComponentOp(const ComponentPtr& component, int32_t uid, int32_t childId, int32_t op,
                            const String& opBase);
    void PerformComponentOp(const ComponentPtr& component, int32_t uid, int32_t childId, int32_t op,
                            const String& opBase);
    void ReplayDeferredOps(const ComponentPtr& component);
    // Forgets the operations waiting for the component's click (a cancelled press).
    void DropDeferredOps(const ComponentPtr& component);
    bool BroadcastHookToInterface(int32_t interfaceId, uint8_t kind);
    void BroadcastHook(const Vector<ChildEntry>& list, uint8_t kind);
    [[nodiscard]] size_t DeferredOpCount() const { return m_deferredOps.Size(); }

    // --- Layout -------------------------------------------------------------------------------
    void LayoutComponents(const Vector<ChildEntry>& list, int32_t width, int32_t height, bool resizeHooks);
    void ComputeSize(const ComponentPtr& component, int32_t parentWidth, int32_t parentHeight, bool resizeHooks);
    static void ComputePosition(Component& component, int32_t parentWidth, int32_t parentHeight);
    void LayoutContainer(const ComponentPtr& container, bool resizeHooks, bool relayoutSelf);
    void LayoutLayer(const ComponentPtr& container, bool resizeHooks);
    void RelayoutComponent(const ComponentPtr& component, const DecodedInterface& tree);
    [[nodiscard]] ComponentPtr GetParentComponent(ArchiveStatus& status, const Component& component,
                                                  const DecodedInterface& tree);
    // The list an interface is laid out, walked and drawn through.
    [[nodiscard]] static const Vector<ChildEntry>& OpenList(const DecodedInterface& tree);
    void RequestRelayout() { m_relayoutRequested = true; }
    [[nodiscard]] bool RelayoutRequested() const { return m_relayoutRequested; }

    // --- ComponentServices ---------------------------------------------------------------------
    void Relayout(const ComponentPtr& component, RelayoutScope scope) override;
    [[nodiscard]] SharedPtr<FontFace> FaceOfFont(int32_t fontId) override;
    [[nodiscard]] Clipboard* SystemClipboard() override;
    void PointerPosition(int32_t& x, int32_t& y) override;
    [[nodiscard]] bool PendingPress(int32_t& x, int32_t& y) override;
    // The holder anchor point the holder components publish every tick.
    [[nodiscard]] HolderAnchor* Anchor() override { return &m_holderAnchor; }
    // The world view's and the compass's link to the world; null until the application gives
    // one (borrowed: it must outlive the manager or be set back to null first).
    void SetWorldViewLink(WorldViewServices* link) { m_worldViewLink = link; }
    [[nodiscard]] WorldViewServices* WorldViewLink() override { return m_worldViewLink; }
    void SetMapLink(WorldMapLink* link) { m_mapLink = link; }
    [[nodiscard]] WorldMapLink* MapLink() override { return m_mapLink; }
    void SetMinimapLink(MinimapServices* link) { m_minimapLink = link; }
    [[nodiscard]] MinimapServices* MinimapLink() override { return m_minimapLink; }

    // --- Hit test, focus, target mode, cursor -------------------------------------------------
    bool HitTest(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right,
                 int32_t bottom, float px, float py);
    [[nodiscard]] ComponentPtr Hovered() const { return m_hovered.Lock(); }
    void ClearKeyboardFocus() override;
    void SetKeyboardFocus(FocusTarget* target) override;
    // The focus holder while its component lives, else null.
    [[nodiscard]] FocusTarget* FocusOwner() const;
    [[nodiscard]] ComponentPtr FocusedComponent() const override;
    // GetParentComponent over the component's own loaded interface; empty unless that lookup is
    // ready.
    [[nodiscard]] ComponentPtr ResolveLinkTarget(const Component& component) override;
    void EnterTargetMode(const ComponentPtr& component, const String* name);
    void CancelTargetMode();
    void CancelTargetModeIfActive();
    [[nodiscard]] bool TargetModeActive() const { return m_target.active != 0; }
    // The target mode's verb and target name; false (both untouched) when not in it.
    [[nodiscard]] bool TargetModeTexts(String& verb, String& name) const
    {
        if (m_target.active == 0)
            return false;
        verb = m_target.verb;
        name = m_target.name;
        return true;
    }
    // The text target mode was last entered with and its target's verb ("null" when it had
    // none), as last stored: ending target mode keeps them.
    [[nodiscard]] const String& TargetModeText() const { return m_target.name; }
    [[nodiscard]] const String& TargetModeName() const { return m_target.verb; }
    // The component target mode was last entered from: its uid, its child id (the held item's
    // slot, -1 for none) and its object id (the held item's id); -1 each before the first.
    struct TargetSource {
        int32_t uid = -1;
        int32_t childId = -1;
        int32_t objectId = -1;
    };
    [[nodiscard]] TargetSource TargetModeSource() const { return {m_target.sourceUid, m_target.sourceChild, m_target.objectId}; }
    // What target mode accepts (bits 11..17 of the source's settings), the condition id its
    // targets are tested with (-1 none) and the cursor its options show.
    [[nodiscard]] uint32_t TargetModeMask() const { return m_target.mask; }
    [[nodiscard]] int32_t TargetModeCondition() const { return m_target.parameter; }
    [[nodiscard]] int32_t TargetModeCursor() const { return m_target.cursor; }
    [[nodiscard]] InterfaceStore& Store() { return m_store; }
    [[nodiscard]] String GetTargetVerb(const Component& component) const;
    [[nodiscard]] int32_t GetOpCursor(const Component& component, int32_t option) const;
    void UpdateCursor(int32_t cursorId);
    [[nodiscard]] int32_t CursorToShow() const { return m_cursorToShow; }
    [[nodiscard]] int32_t CurrentCursor() const { return m_currentCursor; }
    // Queues a text input for transmission in `ticks` ticks.
    void QueueTextInputTransmit(const ComponentPtr& component, int32_t ticks);
    void SetContinueMarker(const ComponentPtr& component) { m_continueMarker = component; }
    [[nodiscard]] bool HasContinueMarker() const { return bool(m_continueMarker); }
    void SendContinue();

    // --- Tick and drawing ---------------------------------------------------------------------
    void Tick(uint8_t frameFlag);
    void DrainEventRing();
    void RunFrame(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right,
                  int32_t bottom, float px, float py, uint8_t frameFlag);
    // The child walk containers call through their draw pass.
    void DrawChildren(const Vector<ChildEntry>& list, int32_t originX, int32_t originY, int32_t clipX, int32_t clipY,
                      int32_t clipWidth, int32_t clipHeight, float opacity) override
    {
        DrawComponentList(list, originX, originY, clipX, clipY, clipWidth, clipHeight, opacity);
    }
    void DrawOpenInterface(int32_t uid, int32_t originX, int32_t originY, int32_t clipX, int32_t clipY,
                           int32_t clipWidth, int32_t clipHeight, float opacity) override
    {
        DrawSubInterface(uid, originX, originY, clipX, clipY, clipWidth, clipHeight, opacity);
    }
    [[nodiscard]] const Component* DraggedComponent() const override;
    void DrawComponentList(const Vector<ChildEntry>& list, int32_t x, int32_t y, int32_t clipX, int32_t clipY,
                           int32_t clipWidth, int32_t clipHeight, float opacity);
    void DrawSubInterface(int32_t uid, int32_t x, int32_t y, int32_t clipX, int32_t clipY, int32_t clipWidth,
                          int32_t clipHeight, float opacity);
    // The 2D part of a frame: the root interface (black without one or while the loading stage
    // holds), the focus decoration and the deferred drag source, then the layers above (overlays,
    // click marker, option menu, console). With an interface render scale other than 1 all of
    // it goes into the offscreen target "Interface_<w><h>", composited onto the window
    // afterwards. Then the cursor is chosen and the swap interval follows the components'
    // request. The fraction is the frame's interpolation fraction, handed to every component.
    void DrawScreen(float fraction);
    // Called by components while they draw (the world view): the swap interval of the option
    // "VSync" applies while some component asks for it in every frame, 1 otherwise.
    void RequestSwapInterval() { m_swapRequested = true; }
    // The cursor the screen pass shows: the interface cursor while dragging; otherwise the
    // option menu's entry or the hovered option target, falling back to the interface cursor;
    // the default cursor stands in for -1 and while the console is open; -1 (the system cursor)
    // whenever "CustomCursors" is off.
    [[nodiscard]] int32_t ChooseScreenCursor() const;
    void SetDefaultCursor(int32_t cursorId) { m_defaultCursor = cursorId; }
    [[nodiscard]] int32_t DefaultCursor() const { return m_defaultCursor; }
    [[nodiscard]] ClickMarker& Marker() { return m_clickMarker; }
    // Where clicks may open or perform the option menu's options, in window pixels; all zero
    // (the default) stands for the whole window.
    void SetMenuInputArea(int32_t x, int32_t y, int32_t width, int32_t height) { m_menuInputArea = {x, y, width, height}; }
    [[nodiscard]] const std::array<int32_t, 4>& MenuInputArea() const { return m_menuInputArea; }
    // The press that component events track: the component held by it, the recent press
    // records and two press bytes.
    struct PressRecord {
        int32_t id = -1;
        uint64_t time = 0;
    };
    struct PressState {
        static constexpr size_t kRecords = 6;
        ComponentPtr held;
        std::array<PressRecord, kRecords> records {};
        std::array<uint8_t, 2> bytes {};
    };
    [[nodiscard]] PressState& Press() { return m_press; }
    [[nodiscard]] const PressState& Press() const { return m_press; }
    // Forgets the press: drops the held component, sets every record to id -1 and time 0 and
    // clears both bytes.
    void ResetPressState() { m_press = PressState(); }

    // The two held components, neither kept alive by being held: the first is the drag's source
    // (held from the press that may begin a drag until the drag ends), the second the component of
    // a scroll-drag (held from its press until it stops coasting). Scripts ask whether each lives.
    [[nodiscard]] bool FirstHeldAlive() const { return bool(m_drag.source.Lock()); }
    [[nodiscard]] bool SecondHeldAlive() const { return bool(m_scroll.component.Lock()); }
    // A pressed (scroll-dragged) or dragged component is held: the option menu defers clicks.
    [[nodiscard]] bool HoldsComponent() const { return FirstHeldAlive() || SecondHeldAlive(); }

    // The drag: the dragged component, its tree and its container (weak, so that a drag never
    // keeps them alive), where it may go and how far it has got.
    struct DragState {
        // Ends the references and the two flags of a drag, each reference emptied before its
        // weak count drops: the source, the tree, then (with the drag no longer started) the
        // container; last the free-bounds flag. Nothing else of the drag changes.
        void Reset();

        ComponentWeakPtr source;
        WeakPtr<DecodedInterface> tree;
        ComponentWeakPtr container;
        ComponentWeakPtr dropTarget;
        bool freeBounds = false;
        int32_t rectX = 0;
        int32_t rectY = 0;
        int32_t rectWidth = 0;
        int32_t rectHeight = 0;
        float grabX = 0.0f;
        float grabY = 0.0f;
        float seenX = 0.0f;
        float seenY = 0.0f;
        int32_t ticks = 0;
        bool started = false;
        bool sourceSeen = false;
        bool containerSeen = false;
        bool deferred = false;
        float deferredX = 0.0f;
        float deferredY = 0.0f;
    };

    // --- Drag ---------------------------------------------------------------------------------
    void BeginDrag(const ComponentPtr& component, int32_t grabX, int32_t grabY,
                   const SharedPtr<DecodedInterface>& tree);
    [[nodiscard]] ComponentPtr FindDragContainer(bool& freeBounds);
    void GetDraggedPosition(float& x, float& y) const;
    void RunDragPass();
    void EndDrag();
    [[nodiscard]] ComponentPtr DragSource() const { return m_drag.source.Lock(); }
    [[nodiscard]] bool DragStarted() const { return m_drag.started; }
    // Drops the pressed component and returns every drag field to idle, without ending the drag
    // through its hooks.
    void ResetDragState() { m_drag = DragState(); }

    // --- Scroll-drag ---------------------------------------------------------------------------
    // One tick of the scroll-drag: tracking while held, momentum after release.
    void RunScrollDragPass(int64_t elapsedNanoseconds);
    // Runs hook 45 (dx not 0), then hook 44 (dy not 0) of the scroll component at once.
    void RunScrollDragHooks(int32_t dx, int32_t dy);
    [[nodiscard]] ComponentPtr ScrollComponent() const { return m_scroll.component.Lock(); }
    [[nodiscard]] bool ScrollMomentum() const { return m_scroll.momentum; }
    [[nodiscard]] const ScrollMovement& ScrollMoved() const { return m_scroll.movement; }

    // --- Two-contact gestures -----------------------------------------------------------------
    // Called by the input dispatcher while contacts change.
    void OnContactPair(const ContactPoint& first, const ContactPoint& second);
    // Runs the spread and pinch steps of the gesture target, at most ten per axis.
    void RunStepGesture();
    [[nodiscard]] ComponentPtr GestureTarget() const { return m_gesture.target.Lock(); }

    // Read by tests and by the screen pass.
    [[nodiscard]] int32_t CanvasWidth() const { return m_canvasWidth; }
    [[nodiscard]] int32_t CanvasHeight() const override { return m_canvasHeight; }
    [[nodiscard]] bool PrimaryButtonDown() const override;
    [[nodiscard]] const Vector<KeyEvent>& KeyList() const { return m_keys; }
    [[nodiscard]] const Vector<KeyEvent>& CharacterList() const { return m_characters; }
    [[nodiscard]] int32_t WheelNotches() const override { return m_wheelNotches; }
    [[nodiscard]] const KeyEvent& HeldKeyEvent() const { return m_heldKey; }
    [[nodiscard]] int32_t HeldKeyCountdown() const { return m_heldKeyCountdown; }

    // Script-set switch: hover hooks (4 and 5) are raised while it is on.
    bool hoverEvents = true;

private:
    struct DeferredOp {
        ComponentWeakPtr component;
        int32_t uid = -1;
        int32_t childId = -1;
        int32_t op = 0;
        String opBase;
    };
    struct TransmitEntry {
        ComponentWeakPtr component;
        int32_t ticksLeft = 0;
    };
    struct TargetMode {
        uint8_t active = 0;
        int32_t sourceUid = -1;
        int32_t sourceChild = -1;
        uint32_t mask = 0;
        int32_t parameter = -1;
        int32_t objectId = -1;
        int32_t value = -1;
        int32_t cursor = -1;
        String verb;
        String name;
    };
    struct GestureRecord {
        ComponentWeakPtr target;
        int32_t ids[2] = { -1, -1 };
        int32_t startX[2] = {};
        int32_t startY[2] = {};
        int32_t currentX[2] = {};
        int32_t currentY[2] = {};
        int32_t referenceX[2] = {};
        int32_t referenceY[2] = {};
        bool horizontalStarted = false;
        bool verticalStarted = false;
    };
    struct ScrollSample {
        int64_t step = 0;
        int32_t dx = 0;
        int32_t dy = 0;
    };
    struct ScrollDragState {
        static constexpr size_t kSamples = 6;
        ComponentWeakPtr component;
        int32_t pressX = 0;
        int32_t pressY = 0;
        int32_t lastX = 0;
        int32_t lastY = 0;
        ScrollMovement movement;
        int64_t elapsed = 0;
        bool horizontalStarted = false;
        bool verticalStarted = false;
        int32_t thresholdX = 0;
        int32_t thresholdY = 0;
        std::array<ScrollSample, kSamples> samples {};
        size_t sampleCount = 0;
        size_t writeIndex = 0;
        bool momentum = false;
        double velocityX = 0.0;
        double velocityY = 0.0;
        double carryX = 0.0;
        double carryY = 0.0;
        double stopSpeed = 1e-8;
        double decay = 0.1;
    };
    // The values of one visit of the component pass.
    struct Visit;

    void CloseLinkStep(const LinkPtr& link, bool unload, bool quiet, std::vector<uint32_t>& keys);
    void EraseKeys(const std::vector<uint32_t>& keys);
    void LoadRoot();
    bool IsRunnable(const HookRequest& request);
    void RunAtOnce(const ComponentHook& hook, const ComponentPtr& component, HookRequest* prepared = nullptr);
    void BroadcastHookGuarded(const Vector<ChildEntry>& list, uint8_t kind);
    bool BroadcastHookToInterfaceGuarded(int32_t interfaceId, uint8_t kind);
    void LayoutComponentsGuarded(const Vector<ChildEntry>& list, int32_t width, int32_t height, bool resizeHooks);
    void LayoutOpenInterface(uint32_t uid, int32_t width, int32_t height, bool resizeHooks);
    bool HitTestEntry(const ChildEntry& entry, int32_t x, int32_t y, int32_t left, int32_t top, int32_t right,
                      int32_t bottom, float px, float py);
    void TransmitTextInput(TransmitEntry& entry);
    bool TakesPart(const Component& component) const;
    // `owner`, when not null, is an interface the caller holds for the whole walk below: the
    // components its table holds need no reference of their own in the walk's snapshot.
    void RunFrameList(const Vector<ChildEntry>& list, const DecodedInterface* owner, int32_t x, int32_t y,
                      int32_t left, int32_t top, int32_t right, int32_t bottom, float px, float py,
                      uint8_t frameFlag);
    void VisitComponent(const ComponentPtr& component, const DecodedInterface* owner, int32_t x, int32_t y,
                        int32_t left, int32_t top, int32_t right, int32_t bottom, float px, float py,
                        uint8_t frameFlag);
    void OpaqueStep();
    // The screen pass's steps.
    void DrawRootLayer(const DrawState& state, float fraction, bool offscreen);
    void DrawUpperLayers(const DrawState& state);
    void DrawClickMarker();
    void PointerHooks(const ComponentPtr& component, const Visit& visit);
    void TypeEvents(const ComponentPtr& component);
    void ChangeHooks(const ComponentPtr& component);
    void KeyboardHooks(const ComponentPtr& component);
    void KeyTriggers(const ComponentPtr& component);
    void DeliverKeys();
    void SendOpMessage(const Component& component, int32_t uid, int32_t childId, int32_t op);
    [[nodiscard]] bool InterfaceOnPath(int32_t interfaceId) const;

    InterfaceHost& m_host;
    InterfaceStore& m_store;
    HookRunner& m_runner;
    KeyboardState* m_keyboard = nullptr;
    MouseState* m_mouse = nullptr;
    ControllerState* m_controller = nullptr;
    const ChangeLog* m_changeLog = nullptr;
    Canvas2D* m_canvas = nullptr;
    ScreenSurface m_screen;
    // This frame's and the previous frame's swap-interval request.
    bool m_swapRequested = false;
    bool m_swapRequestedBefore = false;
    ClickMarker m_clickMarker;
    std::array<int32_t, 4> m_menuInputArea {};
    int32_t m_defaultCursor = -1;
    DrawServices* m_drawServices = nullptr;

    int32_t m_rootId = -1;
    SharedPtr<DecodedInterface> m_root;
    ComponentPtr m_heldComponent;
    int32_t m_loginScreenRoot = -1;
    int32_t m_lobbyRoot = -1;
    int32_t m_canvasWidth = -1;
    int32_t m_canvasHeight = -1;
    bool m_relayoutRequested = false;

    std::unordered_map<uint32_t, LinkPtr> m_links;
    std::unordered_map<uint32_t, std::unordered_map<int32_t, SettingsPair>> m_overrides;
    // One bit per hashed uid that may have an override: the component pass asks for the settings
    // of every component, and most have none. Bits are cleared only when the table is rebuilt.
    static constexpr size_t kOverrideFilterBits = 1u << 16;
    [[nodiscard]] static size_t OverrideFilterBit(uint32_t uid) { return (uid ^ (uid >> 16) * 40503u) & 0xffffu; }
    void MarkOverride(uint32_t uid)
    {
        const size_t bit = OverrideFilterBit(uid);
        m_overrideFilter[bit / 64] |= uint64_t(1) << (bit % 64);
    }
    std::array<uint64_t, kOverrideFilterBits / 64> m_overrideFilter {};
    uint32_t m_lastOpenCount = 0;
    ComponentPtr m_continueMarker;

    HookRequestList m_mainList;
    HookRequestList m_tickList;
    HookRequestList m_releaseList;
    SmallVector<DeferredOp, 10> m_deferredOps;
    SmallVector<TransmitEntry, 2> m_transmits;
    HolderAnchor m_holderAnchor;
    WorldViewServices* m_worldViewLink = nullptr;
    WorldMapLink* m_mapLink = nullptr;
    MinimapServices* m_minimapLink = nullptr;

    TargetMode m_target;
    ScriptSettings m_scriptSettings;
    int32_t m_cursorToShow = -1;
    int32_t m_currentCursor = -1;

    // Keyboard focus: the holder's component keeps the target alive.
    ComponentWeakPtr m_focusComponent;
    FocusTarget* m_focusTarget = nullptr;
    bool m_clearFocusRequest = false;
    bool m_focusSet = false;
    ComponentWeakPtr m_hovered;

    DragState m_drag;
    GestureRecord m_gesture;
    [[nodiscard]] bool GestureAxisStarted() const
    {
        return m_gesture.target.Lock() && (m_gesture.horizontalStarted || m_gesture.verticalStarted);
    }
    void ResetGesture() { m_gesture = GestureRecord(); }
    ScrollDragState m_scroll;
    uint64_t m_lastTickNanoseconds = 0;
    [[nodiscard]] bool ScrollAxisStarted() const
    {
        return m_scroll.component.Lock() && (m_scroll.horizontalStarted || m_scroll.verticalStarted);
    }
    // A scroll-drag that is tracking a held pointer; a new one may start over one that has not
    // moved yet or is only coasting.
    [[nodiscard]] bool ScrollDragRunning() const
    {
        return m_scroll.component.Lock() && m_scroll.elapsed != 0 && !m_scroll.momentum;
    }
    void StartScrollDrag(const ComponentPtr& component, int32_t x, int32_t y);
    void EndScrollDrag();
    void TrackScrollDrag(int64_t elapsed);
    void ReleaseScrollDrag(const ComponentPtr& component, int64_t elapsed);
    bool m_pressCancelled = false;
    PressState m_press;
    int32_t m_heldPointers = 0;
    int32_t m_previousHeldPointers = 0;

    int32_t m_wheelNotches = 0;
    Vector<KeyEvent> m_keys;
    Vector<KeyEvent> m_characters;
    Vector<ControllerButtonEvent> m_controllerEvents;
    KeyEvent m_heldKey { -1, -1, 0, 0, 0 };
    int32_t m_heldKeyCountdown = 0;

    // The interfaces the current walk has entered, outermost first.
    std::vector<int32_t> m_path;
    // The component pass's snapshots of the lists it walks, one segment per list on the path,
    // reused from tick to tick. `held` keeps alive a component its interface's table does not.
    struct WalkEntry {
        Component* component = nullptr;
        ComponentPtr held;
        uint8_t hidden = 1;
    };
    std::vector<WalkEntry> m_walkStack;
};

} // namespace hvn
