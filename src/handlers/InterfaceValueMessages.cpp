/*
 * Applies server messages that set component values, override component settings, raise an event
 * on the root interface or run a client script. Each handler with a body reads its fields in wire
 * order and refuses a short body before it changes a component or starts a script. The two
 * override handlers share one range loop and differ in field order and in the half of the pair
 * they set. A missing store or an interface that is not ready leaves the message Handled without
 * its effect.
 */
#include "handlers/InterfaceValueMessages.h"

#include "core/String.h"
#include "handlers/WireFields.h"
#include "ui/BasicComponents.h"
#include "ui/DecodedInterface.h"
#include "ui/HookRequest.h"
#include "ui/InterfaceManager.h"
#include "ui/InterfaceStore.h"
#include "vars/ComponentIndex.h"

#include <vector>

namespace hvn {

using namespace WireFields;

namespace {

constexpr int32_t kRootEvent = 40;
constexpr uint8_t kGraphicType = 5;

void NoteMessage(HandlerContext& context)
{
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
}

enum class OverrideField : uint8_t { Settings, TargetParameter };

// The range loop of messages 15 and 114: each child's pair keeps the field the message does not
// set from the existing override, else from the default (the component's own pair for the
// component itself, {0, -1} for a child).
void OverrideRange(HandlerContext& context, OverrideField field, int32_t uid, int32_t first, uint16_t last,
                   int32_t value)
{
    // Noted ahead of the early returns, so the component index also hears of messages with an
    // empty range or without interfaces.
    NoteMessage(context);
    InterfaceManager* interfaces = context.interfaces;
    InterfaceStore* store = context.interfaceStore;
    if (interfaces == nullptr || store == nullptr)
        return;
    // Both ends are inclusive, and child -1 stands for the component itself. With first -1, a last
    // of 0xffff narrows the range to -1 alone, while a last of 3 covers -1, 0, 1, 2 and 3.
    int32_t end = last;
    if (first == -1) {
        if (last == 0xffff)
            end = -1;
    } else if (last == 0xffff || int32_t(last) < first) {
        // From any other first, a last of 0xffff or one below first is an empty range, and no
        // override is written.
        return;
    }
    for (int32_t child = first; child <= end; ++child) {
        SettingsPair pair;
        if (!interfaces->FindSettingsOverride(uid, child, pair)) {
            pair = SettingsPair {0, -1};
            if (child == -1) {
                ArchiveStatus status = ArchiveStatus::NotFound;
                const ComponentPtr component = store->GetComponent(status, uid);
                // The component itself waits for its interface: the children written so far stay.
                if (status != ArchiveStatus::Ready || !component)
                    return;
                pair = SettingsPair {component->settings, component->targetParameter};
            }
        }
        // Only one half changes, so the two messages do not undo each other: a settings value of 9
        // over an existing pair {5, 7} stores {9, 7}.
        if (field == OverrideField::Settings)
            pair.settings = uint32_t(value);
        else
            pair.targetParameter = value;
        interfaces->StoreSettingsOverride(uid, child, pair);
    }
}

// The request serial of the server's script runs: the first carries 1.
int32_t g_runSerial = 0;

} // namespace

HandlerStatus HandleSetComponentServerValues(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t interfaceId = body.ReadU16();
    const int32_t first = body.ReadU16();
    const int32_t end = body.ReadU16();
    // The end is exclusive and each value takes three bytes: first 10 and end 13 need 9 bytes. An
    // end at or below first gives 0 instead of wrapping to a huge unsigned count. Checking the
    // length here keeps a short body from setting some of the values.
    const size_t count = end > first ? size_t(end - first) : 0;
    if (body.HasError() || body.Remaining() < count * 3)
        return HandlerStatus::Error;
    DecodedInterface* tree = nullptr;
    if (context.interfaceStore != nullptr && count > 0) {
        ArchiveStatus status = ArchiveStatus::NotFound;
        const SharedPtr<DecodedInterface>& found = context.interfaceStore->GetInterface(status, interfaceId, 0);
        if (status == ArchiveStatus::Ready)
            tree = found.Get();
    }
    for (int32_t i = first; i < end; ++i) {
        // Read before the skip below, so that a missing component still uses up its three bytes
        // and later values stay matched to their indices.
        const int32_t value = int32_t(body.ReadU24());
        // Indices past the interface's components are skipped; so is the uid -1 (interface and
        // index 0xffff), which no loaded interface reaches.
        if (tree == nullptr || size_t(i) >= tree->components.Size() || !tree->components[size_t(i)].child)
            continue;
        tree->components[size_t(i)].child->valueZ = value;
    }
    if (body.HasError())
        return HandlerStatus::Error;
    NoteMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetComponentWebImage(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t imageId = int32_t(body.ReadU32Mixed());
    const int32_t uid = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    if (context.interfaceStore != nullptr) {
        ArchiveStatus status = ArchiveStatus::NotFound;
        const ComponentPtr component = context.interfaceStore->GetComponent(status, uid);
        // An image for a component that is not ready or not of the graphic type is dropped, not
        // kept for later; the message still counts as handled.
        if (status == ArchiveStatus::Ready && component && component->type == kGraphicType) {
            if (auto* graphic = dynamic_cast<GraphicComponent*>(component.Get()))
                graphic->webImageId = imageId;
        }
    }
    NoteMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleOverrideComponentSettings(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint16_t last = ReadU16HighFirstAdd128(body);
    const int32_t uid = body.ReadInt32BE();
    const int32_t flags = int32_t(ReadU32InverseMixed(body));
    // Signed, so that 0xffff on the wire becomes -1, the component itself. The last index stays
    // unsigned because its 0xffff is a marker that the range loop tests for.
    const int32_t first = body.ReadS16();
    if (body.HasError())
        return HandlerStatus::Error;
    OverrideRange(context, OverrideField::Settings, uid, first, last, flags);
    return HandlerStatus::Handled;
}

HandlerStatus HandleOverrideComponentTarget(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t parameter = ReadU16LowFirstAdd128(body);
    const int32_t first = body.ReadS16();
    const uint16_t last = ReadU16HighFirstAdd128(body);
    const int32_t uid = int32_t(body.ReadU32LE());
    if (body.HasError())
        return HandlerStatus::Error;
    OverrideRange(context, OverrideField::TargetParameter, uid, first, last, parameter);
    return HandlerStatus::Handled;
}

HandlerStatus HandleRootInterfaceEvent(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    InterfaceManager* interfaces = context.interfaces;
    // A root id of -1 means that no root interface is open, and there is nothing to broadcast to.
    if (interfaces != nullptr && interfaces->RootInterfaceId() != -1)
        (void)interfaces->BroadcastHookToInterface(interfaces->RootInterfaceId(), kRootEvent);
    return HandlerStatus::Handled;
}

HandlerStatus HandleRunScript(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    String signature;
    (void)body.ReadCp1252String(signature);
    const size_t count = signature.Length();
    HookRequest request;
    request.scriptId = -2;
    // One argument per signature character; an empty signature gives a script without arguments,
    // and the script id follows directly.
    request.arguments.Resize(count);
    // The values stand last argument first; each takes the type of its own signature byte.
    for (size_t i = count; i-- > 0 && !body.HasError();) {
        // Only 's' marks a string; every other character takes a 32-bit integer. For the signature
        // "is" the body holds the string first, stored at index 1, then the integer, stored at
        // index 0.
        if (signature.CStr()[i] == 's') {
            String text;
            (void)body.ReadCp1252String(text);
            request.arguments[i].SetString(text);
        } else {
            request.arguments[i].SetU32(body.ReadU32());
        }
    }
    // The script id stands behind the arguments, so it can be read only after every value has been
    // consumed.
    const int32_t scriptId = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    request.scriptId = scriptId;
    // The serial advances only for a body that decoded in full, and does so even when no hook
    // runner exists.
    request.eventKey = uint64_t(int64_t(++g_runSerial));
    NoteMessage(context);
    if (context.hookRunner != nullptr)
        context.hookRunner->RunHook(request, HookRunner::kInstructionLimit);
    return HandlerStatus::Handled;
}

} // namespace hvn
