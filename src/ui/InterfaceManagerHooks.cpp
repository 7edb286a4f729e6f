// The interface manager's hook request lists, component operations and broadcast hooks.

#include "ui/InterfaceManager.h"

#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "core/TextEncoding.h"
#include "net/ServerConnection.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceHost.h"
#include "ui/InterfaceLink.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceStore.h"

namespace hvn {

namespace {

// The modes in which component operations tell the server: the lobby and the game.
bool SendsOperations(int32_t mode) { return mode == 20 || mode == 23 || mode == 30; }

} // namespace

// A request without a component, or for one that is not dynamic, runs unconditionally. A dynamic
// child may be removed or replaced while its request waits, so it must still be held by its
// parent. RunHookList asks this just before each run, because an earlier hook in the same list may
// have removed the child.
bool InterfaceManager::IsRunnable(const HookRequest& request)
{
    const ComponentPtr& component = request.component;
    if (!component || !component->IsDynamic())
        return true;
    // A dynamic child runs only while its parent still holds it under its id.
    ComponentPtr parent = component->parent.Lock();
    if (!parent) {
        ArchiveStatus status = ArchiveStatus::NotFound;
        // When the weak parent link does not lock, the parent is looked up by uid: interface id in
        // the upper 16 bits, index in the lower. Interface 3 and index 5 give 0x00030005. A lookup
        // that is not Ready drops the request.
        parent = m_store.GetComponent(status, int32_t(uint32_t(component->interfaceId) << 16 | component->parentIndex));
        if (status != ArchiveStatus::Ready || !parent)
            return false;
    }
    ComponentWithScroll* container = ComponentRef::IsContainer(parent);
    // Compares identity, not just the id: a new child under the same id does not inherit the old
    // one's requests.
    return container != nullptr && container->GetDynamicChild(component->dynamicChildId).Get() == component.Get();
}

void InterfaceManager::RunHookList(HookRequestList& list)
{
    // Moved out first: the hooks may queue requests on this same list.
    Vector<HookRequest> running;
    list.TakeAll(running);
    for (const HookRequest& request : running) {
        if (request.cancelled)
            continue;
        if (IsRunnable(request))
            m_runner.RunHook(request, HookRunner::kInstructionLimit);
    }
}

// Each pass runs what the pass before it queued. The pass limit keeps hooks that requeue
// themselves from looping forever; false means requests are still on the list.
bool InterfaceManager::RunHookListUntilEmpty(HookRequestList& list)
{
    for (int pass = 0; pass < kMaxListPasses; ++pass) {
        if (list.IsEmpty())
            return true;
        RunHookList(list);
    }
    // The last pass may have emptied the list, and the loop tests that only at the start of a
    // further pass.
    if (list.IsEmpty())
        return true;
    Report(nullptr, __FILE__, __LINE__, "Interface hooks: %zu requests still queued after %d passes wait for the next tick",
           list.Size(), kMaxListPasses);
    return false;
}

// Runs the hook without queueing it and without asking IsRunnable. A prepared request runs as it
// stands, and the hook and component arguments are then not read.
void InterfaceManager::RunAtOnce(const ComponentHook& hook, const ComponentPtr& component, HookRequest* prepared)
{
    if (prepared != nullptr) {
        m_runner.RunHook(*prepared, HookRunner::kInstructionLimit);
        return;
    }
    HookRequest request(hook, EventKeyOf(*component), component);
    m_runner.RunHook(request, HookRunner::kInstructionLimit);
}

void InterfaceManager::ExecuteComponentOp(const ComponentPtr& component, int32_t uid, int32_t childId, int32_t op,
                                          const String& opBase)
{
    // A busy component loses the operation here. PerformComponentOp has no such test, so
    // ReplayDeferredOps repeats it before calling.
    if (!component || component->IsBusy())
        return;
    PerformComponentOp(component, uid, childId, op, opBase);
}

void InterfaceManager::PerformComponentOp(const ComponentPtr& component, int32_t uid, int32_t childId, int32_t op,
                                          const String& opBase)
{
    if (!component)
        return;
    // A refused state change parks the whole operation for ReplayDeferredOps. Returning before the
    // hook and the message means neither happens twice when it is replayed.
    if ((component->type == 10 || component->type == 12) && !component->RequestStateChange()) {
        m_deferredOps.PushBack(DeferredOp { component, uid, childId, op, opBase });
        return;
    }
    if (const ComponentHooks* hooks = component->Hooks()) {
        // Hook 38 runs whatever the settings bit and the mode say; those two decide only whether
        // the server hears of the operation.
        if (const ComponentHook* hook = hooks->Find(38)) {
            HookRequest request(*hook, EventKeyOf(*component), component);
            request.opIndex = op;
            request.opBaseText = opBase;
            RunAtOnce(*hook, component, &request);
        }
    }
    const SettingsPair pair = GetComponentSettings(*component);
    // Operation n is enabled by settings bit n: op 3 needs 0x8. The mask keeps the shift below 32,
    // as a larger one would be undefined.
    if ((pair.settings >> (uint32_t(op) & 31) & 1) == 0)
        return;
    if (!SendsOperations(m_host.CurrentMode()))
        return;
    SendOpMessage(*component, uid, childId, op);
}

void InterfaceManager::SendOpMessage(const Component& component, int32_t uid, int32_t childId, int32_t op)
{
    SharedPtr<ServerConnection> connection = m_host.ActiveConnection();
    if (!connection)
        return;
    // A component with op text uses one message that carries the op number in its body, so the
    // range test for the opcode table further down does not apply to it.
    if (!component.opText.IsEmpty()) {
        // The size byte counts the text and eight more bytes: a longer text would wrap it.
        // (The count includes the terminator, which the message leaves out.)
        if (Utf8CodePointCount(component.opText.CStr(), component.opText.Length()) - 1 > kMaxOpText) {
            Report(nullptr, __FILE__, __LINE__,
                   "Component %08x: op text of %zu bytes is too long for its message; nothing sent", unsigned(uid),
                   component.opText.Length());
            return;
        }
        const uint8_t opByte = component.opByte;
        const String& text = component.opText;
        (void)SendInterfaceMessage(*connection, InterfaceMessages::kOpWithText, [&](PacketBuffer& body) {
            InterfaceMessages::WriteOpWithText(body, op, text, uid, childId, opByte);
        });
        return;
    }
    // The opcode table is indexed by op - 1, so op 1 reads entry 0 and op 10 entry 9. Other values
    // send nothing.
    if (op < 1 || op > 10)
        return;
    const int32_t sprite = component.SpriteKey();
    (void)SendInterfaceMessage(*connection, InterfaceMessages::kOpOpcodes[op - 1], [&](PacketBuffer& body) {
        InterfaceMessages::WriteComponentOp(body, uid, childId, sprite);
    });
}

// Replays the operations parked for this component. Those deferred again lie past the count taken
// at the start and wait for the next call, so the loop ends even if each one is refused.
void InterfaceManager::ReplayDeferredOps(const ComponentPtr& component)
{
    // By index: performing an operation may defer it again, which appends to the list.
    const size_t count = m_deferredOps.Size();
    for (size_t i = 0; i < count; ++i) {
        if (m_deferredOps[i].component.Lock().Get() != component.Get() || !component)
            continue;
        ComponentPtr alive = m_deferredOps[i].component.Lock();
        // Copied, because an append during the replay may move the list's storage while the
        // arguments are in use.
        const DeferredOp op = m_deferredOps[i];
        // Cleared before performing, so the entry cannot match again. If the component is busy the
        // operation is lost, not kept.
        m_deferredOps[i].component = ComponentWeakPtr();
        if (alive && !alive->IsBusy())
            PerformComponentOp(alive, op.uid, op.childId, op.op, op.opBase);
    }
}

// Blanks matching entries in place instead of erasing them, so the indices of a replay in progress
// stay valid.
void InterfaceManager::DropDeferredOps(const ComponentPtr& component)
{
    for (DeferredOp& op : m_deferredOps) {
        if (op.component.Lock().Get() == component.Get())
            op.component = ComponentWeakPtr();
    }
}

bool InterfaceManager::BroadcastHookToInterface(int32_t interfaceId, uint8_t kind)
{
    return BroadcastHookToInterfaceGuarded(interfaceId, kind);
}

// False means the interface was not ready and no hook ran. An interface already on the path counts
// as handled and gives true.
bool InterfaceManager::BroadcastHookToInterfaceGuarded(int32_t interfaceId, uint8_t kind)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    const SharedPtr<DecodedInterface> tree = m_store.GetInterface(status, interfaceId, 0);
    if (status != ArchiveStatus::Ready || !tree)
        return false;
    if (InterfaceOnPath(interfaceId)) {
        Report(nullptr, __FILE__, __LINE__, "Interface %d is open inside itself; the broadcast does not enter it again",
               interfaceId);
        return true;
    }
    m_path.push_back(interfaceId);
    // Hooks may change the interface's component list while the broadcast walks it, so the walk
    // uses a copy.
    const Vector<ChildEntry> copy = tree->components;
    BroadcastHookGuarded(copy, kind);
    m_path.pop_back();
    return true;
}

void InterfaceManager::BroadcastHook(const Vector<ChildEntry>& list, uint8_t kind)
{
    BroadcastHookGuarded(list, kind);
}

// Script children and the interface open in a container come before the container's own hook.
// Static children need no descent when the list is an interface's: they are entries of that same
// list, which GetParentComponent indexes by parentIndex.
void InterfaceManager::BroadcastHookGuarded(const Vector<ChildEntry>& list, uint8_t kind)
{
    for (const ChildEntry& entry : list) {
        const ComponentPtr& component = entry.child;
        if (!component)
            continue;
        if (ComponentWithScroll* container = ComponentRef::IsContainer(component)) {
            const Vector<ChildEntry> children = container->ScriptChildrenInDrawOrder();
            BroadcastHookGuarded(children, kind);
            if (component->Uid() != -1) {
                LinkPtr link = FindLink(uint32_t(component->Uid()));
                if (link && link->state == InterfaceLink::Open)
                    BroadcastHookToInterfaceGuarded(link->interfaceId, kind);
            }
        }
        const ComponentHooks* hooks = component->Hooks();
        if (hooks == nullptr)
            continue;
        const ComponentHook* hook = hooks->Find(kind);
        if (hook == nullptr)
            continue;
        // Kind 41 alone is checked with IsRunnable, so a dynamic child that its parent no longer
        // holds is skipped; other kinds run unchecked.
        if (kind == 41) {
            HookRequest request(*hook, EventKeyOf(*component), component);
            if (IsRunnable(request))
                m_runner.RunHook(request, HookRunner::kInstructionLimit);
        } else {
            RunAtOnce(*hook, component);
        }
    }
}

} // namespace hvn
