/*
 * Carries out the use of the selected component on the clicked one. The clicked component is
 * looked up afresh from the ids in the option, so an option that outlived its component ends
 * quietly. The local hook runs first and the server message follows from the same ids, whether or
 * not there was a hook to run.
 */
#include "ui/UseOnComponentAction.h"

#include "core/PacketBuffer.h"
#include "ui/ComponentHooks.h"
#include "ui/HookRequest.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceMessages.h"
#include "ui/InterfaceStore.h"
#include "ui/MenuEntry.h"

namespace hvn::UseOnComponent {

namespace {

// The high byte is taken before 128 is added, so the addition cannot carry into it: 300 (0x012c)
// goes out as 01 ac. A child id of -1 goes out as ff 7f.
void WriteU16HighFirstAdd128(PacketBuffer& body, int32_t value)
{
    body.WriteU8((uint32_t(value) >> 8) & 0xff);
    body.WriteU8((uint32_t(value) + 128) & 0xff);
}

} // namespace

void WriteMessage(PacketBuffer& body, int32_t clickedChild, int32_t clickedObjectId, int32_t selectedChild,
                  int32_t selectedUid, int32_t selectedObjectId, int32_t clickedUid)
{
    WriteU16HighFirstAdd128(body, clickedChild);
    WriteU16HighFirstAdd128(body, clickedObjectId);
    WriteU16HighFirstAdd128(body, selectedChild);
    // A uid of 0x11223344 goes out as 33 44 11 22.
    const uint32_t uid = uint32_t(selectedUid);
    body.WriteU8((uid >> 8) & 0xff);
    body.WriteU8(uid & 0xff);
    body.WriteU8((uid >> 24) & 0xff);
    body.WriteU8((uid >> 16) & 0xff);
    WriteU16HighFirstAdd128(body, selectedObjectId);
    body.WriteU32(uint32_t(clickedUid));
}

void Perform(InterfaceManager& interfaces, InterfaceStore& store, HookRunner& runner, ServerConnection* connection,
             const MenuEntry& option)
{
    if (!interfaces.TargetModeActive())
        return;
    const int32_t clickedChild = option.param2;
    const int32_t clickedUid = option.param3;
    ArchiveStatus status = ArchiveStatus::NotFound;
    const ComponentPtr clicked = store.GetComponentOrChild(status, clickedUid, clickedChild);
    if (status != ArchiveStatus::Ready || !clicked)
        return;
    // This is a copy, so the message carries the selection as it was before the hook, whatever the
    // hook does to target mode.
    const InterfaceManager::TargetSource source = interfaces.TargetModeSource();
    const ComponentHooks* hooks = clicked->Hooks();
    if (const ComponentHook* hook = hooks != nullptr ? hooks->Find(kTargetHook) : nullptr) {
        ArchiveStatus selectedStatus = ArchiveStatus::NotFound;
        const ComponentPtr selected = store.GetComponentOrChild(selectedStatus, source.uid, source.childId);
        if (selectedStatus == ArchiveStatus::Ready && selected) {
            // Run once, here: the request is not also left for the interface tick to run again.
            HookRequest request(*hook, EventKeyOf(*clicked), clicked);
            request.dragTarget = selected;
            runner.RunHook(request, HookRunner::kInstructionLimit);
        }
    }
    if (connection == nullptr)
        return;
    // Read after the hook has run, unlike the source above.
    const int32_t objectId = clicked->SpriteKey();
    (void)SendInterfaceMessage(*connection, kMessage, [&](PacketBuffer& body) {
        WriteMessage(body, clickedChild, objectId, source.childId, source.uid, source.objectId, clickedUid);
    });
}

} // namespace hvn::UseOnComponent
