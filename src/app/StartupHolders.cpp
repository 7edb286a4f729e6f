/*
 * Gives the start-up holders their starting values and their reactions to mode changes. The
 * listeners differ in what they test: some reset on any change, others look first at the mode
 * being left, the mode being entered or both. The relay instead routes events to installed
 * handlers and tracks dragging, and the game kind lives in one process-wide atomic.
 */
#include "app/StartupHolders.h"

#include "app/InterfaceModelCache.h"

#include "settings/Locale.h"

#include <atomic>

namespace hvn {

namespace {

// Read by scripts and name comparisons on the main thread only; relaxed is enough.
std::atomic<int32_t> g_currentGameKind {1};

} // namespace

int32_t GameKindOf(const GameRecord* game)
{
    if (game == nullptr)
        return 0;
    if (game->id == 0)
        return 1;
    if (game->id == 3)
        return 2;
    return 0;
}

int32_t CurrentGameKind()
{
    return g_currentGameKind.load(std::memory_order_relaxed);
}

void SetCurrentGameKind(const GameRecord* game)
{
    g_currentGameKind.store(GameKindOf(game), std::memory_order_relaxed);
}

bool ComponentEventRelay::Relay(const Event& event)
{
    if (!enabled)
        return false;
    const Handler* handler = &onPress;
    if (event.kind == EventKind::Release)
        handler = &onRelease;
    else if (event.kind == EventKind::Drag)
        handler = &onDrag;
    if (!*handler)
        return false;
    // Updated before the call, so the handler, which receives this relay, already finds its own
    // event recorded.
    lastComponent = event.componentId;
    if (event.kind == EventKind::Drag)
        dragging = true;
    else if (event.kind == EventKind::Release)
        dragging = false;
    (*handler)(event, *this);
    return true;
}

void LoginLinks::OnModeChanged(AppMode, AppMode)
{
    counter = 0;
    first = HeldRef();
    second = HeldRef();
    text = String();
}

void ClientStateSync::OnModeChanged(AppMode current, AppMode next)
{
    if (current == AppMode::ConnectionLost || next == AppMode::ConnectionLost)
        return;
    for (std::vector<PendingChange>& list : pending)
        list.clear();
    callbacks.clear();
    counter = 0;
    flag = false;
}

void TickCallbackLists::OnModeChanged(AppMode current, AppMode)
{
    // Tests the mode being left; the buffers and both counters survive in either case.
    if (current != AppMode::LoginScreen)
        return;
    first.clear();
    second.clear();
}

SlotRecordTable::SlotRecordTable()
{
    // The groups have no initialiser of their own, so without this fill their integers would be
    // indeterminate.
    for (auto& group : groups)
        group.fill(kEmptyRecord);
}

InterfaceCounters::InterfaceCounters()
{
    // The records store this object's address, so they are right only while it stays where it was
    // built.
    for (BackRecord& record : records)
        record.owner = this;
}

void InterfaceCounters::OnModeChanged(AppMode, AppMode next)
{
    if (next != AppMode::LoginScreen && next != AppMode::Lobby)
        return;
    // Only the counts go to 0; the 64 values of each group stay.
    for (Group& group : groups)
        group.count = 0;
    for (BackRecord& record : records)
        record.count = 0;
}

void OwnedObjectList::OnModeChanged(AppMode, AppMode)
{
    objects.Clear();
    heldModel.reset();
}

void ScriptListCursor::OnModeChanged(AppMode, AppMode)
{
    list = nullptr;
    index = -1;
}

void SharedLruCachePair::ExpireIdle()
{
    first.ExpireIdle(kIdleTicks);
    second.ExpireIdle(kIdleTicks);
}

InterfaceModelCacheHolder::InterfaceModelCacheHolder() = default;
// Here, where the cache's type is complete.
InterfaceModelCacheHolder::~InterfaceModelCacheHolder() = default;

} // namespace hvn
