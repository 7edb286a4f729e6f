/*
 * Opens, moves and closes sub-interfaces and sets the root interface. The four opening messages
 * carry similar data in different orders and byte forms; each decodes an interface id, a parent
 * uid, a type and a target, and hands them to OpenTargeted, which checks them and opens the link.
 * Values that are not needed are still read, because the fields after them are found only by
 * position and a short body must be noticed. Move and close find their links through OpenLinkAt,
 * which hides closed ones.
 */
#include "handlers/SubInterfaceMessages.h"

#include "core/HeapShared.h"
#include "handlers/TargetedInterfaceLinks.h"
#include "handlers/WireFields.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "vars/ComponentIndex.h"

namespace hvn {

using namespace WireFields;

namespace {

// The transform-block bit of message 126's shape value.
constexpr uint8_t kShapeHasTransform = 0x80;

// The opening messages call this only once their link exists. Move, close and root call it right
// after the error test, so it happens even if nothing changes afterwards.
void NoteSubInterfaceMessage(HandlerContext& context)
{
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
}

// A packed tile coordinate: 0xffffffff for none, else level in bits 28-29, x in 14-27, z in 0-13.
void UnpackTile(uint32_t packed, WorldTargetQuery& target)
{
    // Without this case the value would unpack as level 3 at tile 16383, 16383. Level -1 marks the
    // target as having no tile.
    if (packed == 0xffffffffu) {
        target.level = -1;
        target.tileX = 0;
        target.tileZ = 0;
        return;
    }
    // For example, 0x13200C80 gives z 3200, x 3200 and level 1.
    target.tileZ = int32_t(packed & 0x3fff);
    target.tileX = int32_t((packed >> 14) & 0x3fff);
    target.level = int32_t((packed >> 28) & 3);
}

// The checks run from the least specific to the most: missing services end the message quietly, a
// missing root interface reports NotReady, and a bad interface or parent is an error. None of
// these paths opens a link or notes the message.
HandlerStatus OpenTargeted(HandlerContext& context, int32_t interfaceId, uint32_t parentUid, int32_t type,
                           const WorldTargetQuery& target)
{
    InterfaceManager* interfaces = context.interfaces;
    InterfaceStore* store = context.interfaceStore;
    if (interfaces == nullptr || store == nullptr)
        return HandlerStatus::Handled;
    if (!interfaces->RootInterface())
        return HandlerStatus::NotReady;
    // Starts as NotFound, so the message is refused unless the lookup reports something else.
    ArchiveStatus status = ArchiveStatus::NotFound;
    (void)store->GetInterface(status, interfaceId, 0);
    // Only NotFound refuses the interface, so any other status, such as one not yet ready, lets
    // the message go on. The parent below is held to a stricter rule and must be Ready.
    if (status == ArchiveStatus::NotFound)
        return HandlerStatus::Error;
    // A link whose parent component does not exist could not be shown anywhere: the message is
    // refused before anything is counted or opened.
    ArchiveStatus parentStatus = ArchiveStatus::NotFound;
    if (!store->GetComponent(parentStatus, int32_t(parentUid)) || parentStatus != ArchiveStatus::Ready)
        return HandlerStatus::Error;
    SharedPtr<TargetedInterfaceLink> link = MakeHeapShared<TargetedInterfaceLink>(
        interfaceId, parentUid, type, target, context.worldTargets, context.targetTriggers);
    if (!link)
        return HandlerStatus::Error;
    // Only a tile stack gets its world position from the tile here: tile 3200 becomes 1638400. A
    // placed object has a tile too, but it stays in the target query alone.
    if (target.kind == WorldTargetQuery::Kind::TileStack) {
        link->worldX = float(target.tileX) * 512.0f;
        link->worldZ = float(target.tileZ) * 512.0f;
    }
    NoteSubInterfaceMessage(context);
    (void)interfaces->OpenSubInterface(link, false);
    return HandlerStatus::Handled;
}

// The open link at a parent uid; a closed one counts as none.
InterfaceManager::LinkPtr OpenLinkAt(const InterfaceManager& interfaces, uint32_t parentUid)
{
    // The lookup can return a link that is already closed. Turning it into an empty pointer lets
    // callers make do with a single test.
    InterfaceManager::LinkPtr link = interfaces.FindLink(parentUid);
    if (link && link->state == InterfaceLink::Closed)
        return {};
    return link;
}

} // namespace

HandlerStatus HandleOpenTileStackInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    (void)body.ReadU32();
    (void)body.ReadU32();
    (void)ReadU32InverseMixed(body);
    const int32_t type = body.ReadU8();
    WorldTargetQuery target;
    target.kind = WorldTargetQuery::Kind::TileStack;
    target.id = ReadU16LowFirstAdd128(body);
    // The tile is unpacked before the error test; that does no harm, since a failed read discards
    // the whole target.
    UnpackTile(body.ReadU32(), target);
    const uint32_t parentUid = body.ReadU32Mixed();
    (void)ReadU32InverseMixed(body);
    const int32_t interfaceId = ReadU16LowFirstAdd128(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return OpenTargeted(context, interfaceId, parentUid, type, target);
}

HandlerStatus HandleOpenCharacterInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    (void)body.ReadU32Mixed();
    (void)body.ReadU32();
    const uint32_t parentUid = body.ReadU32LE();
    const int32_t type = ReadU8Negated(body);
    const int32_t interfaceId = ReadU16LowFirstAdd128(body);
    (void)body.ReadU32();
    WorldTargetQuery target;
    target.kind = WorldTargetQuery::Kind::Character;
    // A character is named by its id alone, so the tile fields of the target are left as they were
    // constructed. The player message does the same but sends its id in another byte form.
    target.id = ReadU16LE(body);
    (void)ReadU32InverseMixed(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return OpenTargeted(context, interfaceId, parentUid, type, target);
}

HandlerStatus HandleOpenPlayerInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    (void)body.ReadU32Mixed();
    const uint32_t parentUid = body.ReadU32();
    const int32_t interfaceId = ReadU16LowFirstAdd128(body);
    (void)body.ReadU32Mixed();
    (void)ReadU32InverseMixed(body);
    const int32_t type = ReadU8Negated(body);
    WorldTargetQuery target;
    target.kind = WorldTargetQuery::Kind::Player;
    target.id = ReadU16LowFirstAdd128(body);
    (void)ReadU32InverseMixed(body);
    if (body.HasError())
        return HandlerStatus::Error;
    return OpenTargeted(context, interfaceId, parentUid, type, target);
}

HandlerStatus HandleOpenPlacedObjectInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t interfaceId = ReadU16HighFirstAdd128(body);
    (void)body.ReadU32LE();
    const uint32_t parentUid = body.ReadU32();
    const int32_t type = ReadU8Subtract128(body);
    const uint8_t shape = ReadU8Add128(body);
    WorldTargetQuery target;
    target.kind = WorldTargetQuery::Kind::PlacedObject;
    UnpackTile(body.ReadU32(), target);
    target.id = int32_t(body.ReadU32LE());
    (void)body.ReadU32Mixed();
    (void)body.ReadU32Mixed();
    (void)body.ReadU32();
    // The body has a fixed size of 32 bytes, all read above: a transform block it announces
    // cannot be in it.
    if (body.HasError() || (shape & kShapeHasTransform) != 0)
        return HandlerStatus::Error;
    // Bits 0-1 hold the rotation and bits 2-6 the shape: 0x2A gives rotation 2 and shape 10. Bit 7
    // is known to be clear here.
    target.rotation = shape & 3;
    target.shape = (shape >> 2) & 31;
    return OpenTargeted(context, interfaceId, parentUid, type, target);
}

HandlerStatus HandleMoveSubInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint32_t sourceUid = body.ReadU32();
    const uint32_t destinationUid = body.ReadU32Mixed();
    if (body.HasError())
        return HandlerStatus::Error;
    NoteSubInterfaceMessage(context);
    InterfaceManager* interfaces = context.interfaces;
    // Moving a sub-interface onto its own parent would close it and then move a closed link.
    if (interfaces == nullptr || sourceUid == destinationUid)
        return HandlerStatus::Handled;
    // Looked up before the destination is touched: if there is no open source, whatever is open at
    // the destination stays. The pointer is kept because its state is read again after the close
    // below.
    const InterfaceManager::LinkPtr source = OpenLinkAt(*interfaces, sourceUid);
    if (!source)
        return HandlerStatus::Handled;
    // The destination is emptied first so that the moved link does not meet another one at the
    // same parent uid.
    if (const InterfaceManager::LinkPtr destination = OpenLinkAt(*interfaces, destinationUid))
        interfaces->CloseSubInterface(destination, true, false);
    // The destination's interface may have held the source's parent: only a link that is
    // still open moves.
    if (source->state != InterfaceLink::Closed)
        interfaces->MoveSubInterface(source, destinationUid);
    return HandlerStatus::Handled;
}

HandlerStatus HandleCloseSubInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint32_t parentUid = body.ReadU32();
    if (body.HasError())
        return HandlerStatus::Error;
    NoteSubInterfaceMessage(context);
    InterfaceManager* interfaces = context.interfaces;
    if (interfaces == nullptr)
        return HandlerStatus::Handled;
    if (const InterfaceManager::LinkPtr link = OpenLinkAt(*interfaces, parentUid))
        interfaces->CloseSubInterface(link, true, false);
    // An empty pointer clears the continue marker, and this happens even when no open link was
    // found at the uid.
    interfaces->SetContinueMarker(ComponentPtr());
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetRootInterface(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    (void)body.ReadU32();
    (void)ReadU32InverseMixed(body);
    (void)body.ReadU8();
    // The only field used of the six. The opening messages report NotReady while there is no root
    // interface, so a root has to be in place before they can succeed.
    const int32_t rootId = ReadU16LowFirstAdd128(body);
    (void)body.ReadU32();
    (void)ReadU32InverseMixed(body);
    if (body.HasError())
        return HandlerStatus::Error;
    NoteSubInterfaceMessage(context);
    if (context.interfaces != nullptr)
        context.interfaces->SetRootInterface(rootId);
    return HandlerStatus::Handled;
}

} // namespace hvn
