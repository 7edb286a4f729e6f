// The interface record decoder: one record per component, children attached after all records.

#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "ui/ComponentHooks.h"
#include "ui/ComponentParameters.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceStore.h"

#include <map>
#include <memory>
#include <vector>

namespace hvn {

namespace {

// As a parent index this marks a root, so no component may have it as its own index.
constexpr uint16_t kNoParent = 0xffff;
// Settings bits 11 to 17; with any of them set the record carries a target block.
constexpr uint32_t kTargetMask = 0x3f800;

// The hooks of a record, in the order the record carries them.
constexpr uint8_t kHookOrder[] = { 36, 4, 6, 16, 15, 18, 19, 20, 37, 38, 39, 5, 0, 1, 2, 3, 7, 8, 9, 21, 22, 50, 51, 52 };
constexpr int kTriggerIdLists = 5;

enum class RecordFault { None, Short, UnknownType, TriggerSlot, CursorIndex };

const char* FaultText(RecordFault fault)
{
    switch (fault) {
    case RecordFault::Short: return "is cut short or malformed";
    case RecordFault::UnknownType: return "has a type no component class makes";
    case RecordFault::TriggerSlot: return "names a key-trigger slot outside 0-10";
    case RecordFault::CursorIndex: return "names an option cursor beyond its table";
    case RecordFault::None: break;
    }
    return "";
}

// Text of nothing but blanks ends with both pointers equal and becomes empty. The string is
// rebuilt only when something was cut.
void TrimSpacesAndTabs(String& text)
{
    const char* first = text.Begin();
    const char* last = text.End();
    while (first != last && (*first == ' ' || *first == '\t'))
        ++first;
    while (last != first && (last[-1] == ' ' || last[-1] == '\t'))
        --last;
    if (first != text.Begin() || last != text.End())
        text = String(first, last);
}

// Each entry starts with a byte holding slot + 1 in its high four bits and the top of a 12-bit
// interval in its low four; a zero byte ends the list. Bytes 0x21, 0x2c mean slot 1 and interval
// 0x12c = 300. Several entries may share a slot: their keys and modifiers collect side by side,
// while the last interval wins.
RecordFault ReadKeyTriggers(PacketBuffer& buffer, Component& component)
{
    auto table = std::make_unique<KeyTriggerTable>();
    bool anyKey = false;
    for (;;) {
        const uint8_t d = buffer.ReadU8();
        if (d == 0 || buffer.HasError())
            break;
        // A non-zero byte below 0x10 gives slot -1 and is refused.
        const int slot = (d >> 4) - 1;
        if (slot < 0 || slot >= KeyTriggerTable::kSlotCount)
            return RecordFault::TriggerSlot;
        const uint8_t low = buffer.ReadU8();
        const int32_t key = buffer.ReadS8();
        const int32_t modifiers = buffer.ReadS8();
        const int32_t interval = ((d << 8) | low) & 0xfff;
        table->interval[slot] = interval == 0xfff ? -1 : interval;
        table->keyCodes[slot].PushBack(key);
        table->modifierMasks[slot].PushBack(modifiers);
        anyKey = anyKey || key != 0;
    }
    // Entries that name no key leave the component without triggers, although they set intervals.
    if (anyKey) {
        table->hasTriggers = 1;
        component.keyTriggers = std::move(table);
    }
    return RecordFault::None;
}

// The packed byte holds the option count in its low half and the number of cursor pairs in its
// high half: 0x23 means three options and two pairs. At most two pairs are read, whatever the high
// half says.
RecordFault ReadOptions(PacketBuffer& buffer, Component& component)
{
    buffer.ReadCp1252FixedString(component.opBaseText);
    const uint8_t packed = buffer.ReadU8();
    const uint32_t optionCount = packed & 0xf;
    const uint32_t cursorPairs = packed >> 4;
    component.options.Resize(optionCount);
    for (String& option : component.options) {
        buffer.ReadCString(option);
        TrimSpacesAndTabs(option);
    }
    if (cursorPairs > 0) {
        const uint8_t first = buffer.ReadU8();
        const uint16_t firstCursor = buffer.ReadU16();
        component.optionCursors.Clear();
        // A first index of 3 makes four entries, all -1 except the last, which takes the pair's
        // cursor.
        component.optionCursors.Reserve(size_t(first) + 1);
        for (uint32_t i = 0; i <= first; ++i)
            component.optionCursors.PushBack(-1);
        component.optionCursors[first] = firstCursor;
        if (cursorPairs != 1) {
            const uint8_t second = buffer.ReadU8();
            const uint16_t secondCursor = buffer.ReadU16();
            // The table was sized by the first pair and is not resized again.
            if (second > first)
                return buffer.HasError() ? RecordFault::Short : RecordFault::CursorIndex;
            component.optionCursors[second] = secondCursor;
        }
    }
    return RecordFault::None;
}

// Numbers come first, then texts, each list led by a one-byte count and keyed by 24-bit values.
// The error test in the loops keeps a cut record from adding up to 255 meaningless entries;
// DecodeRecord discards the component afterwards.
void ReadParameters(PacketBuffer& buffer, Component& component)
{
    const uint8_t numbers = buffer.ReadU8();
    for (uint32_t i = 0; i < numbers && !buffer.HasError(); ++i) {
        const int32_t key = int32_t(buffer.ReadU24());
        const int32_t value = buffer.ReadInt32BE();
        component.MutableParameters().SetNumber(key, value);
    }
    const uint8_t texts = buffer.ReadU8();
    for (uint32_t i = 0; i < texts && !buffer.HasError(); ++i) {
        const int32_t key = int32_t(buffer.ReadU24());
        String text;
        // A marker byte other than 0 stands for an empty text and nothing follows it.
        buffer.ReadOptionalCString(text, true);
        component.MutableParameters().SetText(key, std::move(text));
    }
}

// The position in kHookOrder alone decides which hook the next bytes belong to, so a hook that a
// version lacks must be skipped without reading.
void ReadHooks(PacketBuffer& buffer, Component& component, int32_t version)
{
    auto block = std::make_unique<ComponentHooks>();
    bool anyHook = false;
    for (uint8_t hook : kHookOrder) {
        if (hook == 39 && version == -1)
            continue;
        if (hook >= 50 && !(version > 5))
            continue;
        // DecodeHook stands first so that it runs even once anyHook is true; the other way round,
        // the remaining hooks would stay unread and the buffer would be out of step.
        anyHook = block->DecodeHook(hook, buffer) || anyHook;
    }
    // The lists are read in any case but live in the block, so they go with it when no hook was
    // found.
    for (int list = 0; list < kTriggerIdLists; ++list) {
        const uint8_t count = buffer.ReadU8();
        for (uint32_t i = 0; i < count && !buffer.HasError(); ++i)
            block->IdList(list).PushBack(buffer.ReadInt32BE());
    }
    if (anyHook)
        component.AttachHooks(std::move(block));
}

// Reads one record into a new component. Null with the fault when the record cannot be used.
ComponentPtr DecodeRecord(PacketBuffer& buffer, InterfaceStore* store, int32_t interfaceId, uint16_t index,
                          const InterfaceStore::ComponentFactory& factory, RecordFault& fault)
{
    const uint8_t versionByte = buffer.ReadU8();
    // 255 marks the oldest layout. As -1 it fails every "greater than" test on the version as
    // well.
    const int32_t version = versionByte == 255 ? -1 : int32_t(versionByte);
    uint8_t type = buffer.ReadU8();
    String name;
    // The top bit says that a name follows: 0x85 is type 5 with a name.
    if ((type & 0x80) != 0) {
        buffer.ReadCString(name);
        type &= 0x7f;
    }
    const uint16_t contentKind = buffer.ReadU16();
    // Tested before the factory call, so that a record cut this early is not reported as an
    // unknown type.
    if (buffer.HasError()) {
        fault = RecordFault::Short;
        return ComponentPtr();
    }
    ComponentPtr component = factory(store, type, contentKind);
    if (!component) {
        fault = RecordFault::UnknownType;
        return ComponentPtr();
    }
    Component& c = *component;
    c.interfaceId = interfaceId == -1 ? Component::kUnset : uint16_t(interfaceId);
    c.componentIndex = index;
    c.name = std::move(name);
    c.x = buffer.ReadS16();
    c.y = buffer.ReadS16();
    c.width = buffer.ReadU16();
    c.height = buffer.ReadU16();
    c.widthMode = buffer.ReadU8();
    c.heightMode = buffer.ReadU8();
    c.xMode = buffer.ReadU8();
    c.yMode = buffer.ReadU8();
    if (c.widthMode == 4 || c.heightMode == 4) {
        c.aspectWidth = buffer.ReadU16();
        c.aspectHeight = buffer.ReadU16();
    }
    c.parentIndex = buffer.ReadU16();
    const uint8_t flags = buffer.ReadU8();
    c.hidden = flags & 1;
    // The oldest layout keeps the opaque flag in the container block instead.
    if (version != -1)
        c.opaque = (flags >> 1) & 1;
    c.Decode(buffer, version);

    uint32_t settings = 0;
    if (version > 5) {
        c.skinId = buffer.ReadInt32BE();
        c.ApplySkin();
        settings = buffer.ReadU32();
    } else {
        settings = buffer.ReadU24();
    }
    if ((fault = ReadKeyTriggers(buffer, c)) != RecordFault::None)
        return ComponentPtr();
    if ((fault = ReadOptions(buffer, c)) != RecordFault::None)
        return ComponentPtr();
    buffer.ReadCString(c.secondText);
    c.dragDeadZone = buffer.ReadU8();
    c.dragDelay = buffer.ReadU8();
    c.dragRenderMode = buffer.ReadU8();
    buffer.ReadCString(c.targetVerb);

    bool hasTargetBlock = false;
    int32_t targetParameter = -1;
    if ((settings & kTargetMask) != 0) {
        hasTargetBlock = true;
        const uint16_t parameter = buffer.ReadU16();
        targetParameter = parameter == 0xffff ? -1 : parameter;
        c.targetModeValue = buffer.ReadU16();
        c.targetModeCursor = buffer.ReadU16();
    }
    if (version != -1)
        c.hoverCursor = buffer.ReadU16();
    // Settings 0 keep the constructed defaults; the oldest layout writes the pair too.
    if (settings != 0) {
        // A target block needs a settings bit, so a parameter that was read is never dropped by
        // this test.
        c.settings = settings;
        c.targetParameter = hasTargetBlock ? targetParameter : -1;
    }
    if (version != -1)
        ReadParameters(buffer, c);
    ReadHooks(buffer, c, version);

    // One test here covers the reads since the header. Whatever was filled in by then is discarded
    // with the component.
    if (buffer.HasError()) {
        fault = RecordFault::Short;
        return ComponentPtr();
    }
    return component;
}

// Unknown has not been walked yet and Visiting lies on the chain being followed; Root and Lost are
// final answers.
enum class Reach : uint8_t { Unknown, Visiting, Root, Lost };

// Whether a component hangs, through containers, from a root of the interface. Components whose
// parent is missing, not a container, or part of a parent cycle are lost (a cycle of strong
// child references would never be freed).
Reach ReachOf(const DecodedInterface& target, std::vector<Reach>& reach, size_t index)
{
    std::vector<size_t> chain;
    size_t at = index;
    Reach result = Reach::Lost;
    for (;;) {
        if (reach[at] == Reach::Root || reach[at] == Reach::Lost) {
            result = reach[at];
            break;
        }
        if (reach[at] == Reach::Visiting) {
            result = Reach::Lost;
            break;
        }
        const Component* component = target.components[at].child.Get();
        if (component == nullptr) {
            result = Reach::Lost;
            break;
        }
        reach[at] = Reach::Visiting;
        chain.push_back(at);
        const uint16_t parent = component->parentIndex;
        if (parent == kNoParent) {
            result = Reach::Root;
            break;
        }
        if (parent >= target.components.Size()
            || ComponentRef::IsContainer(target.components[parent].child.Get()) == nullptr) {
            result = Reach::Lost;
            break;
        }
        at = parent;
    }
    for (size_t link : chain)
        reach[link] = result;
    return reach[index];
}

} // namespace

// Works in passes: decode every record into its slot, find which components reach a root, clear
// the others, then attach children. An empty or faulty record leaves its slot empty, so a
// component's position always equals its record number, which is what parentIndex refers to.
void InterfaceStore::DecodeInterface(DecodedInterface& target, InterfaceStore* store, int32_t interfaceId,
                                     uint8_t loadFlag, const InterfaceRecordTable::RecordList& records,
                                     const ComponentFactory& factory)
{
    target.interfaceId = interfaceId;
    target.loadFlag = loadFlag;
    target.components.Clear();
    target.roots.Clear();
    target.alternativeRoots.Clear();
    // Component indexes are 16 bits wide; records past them cannot be named.
    const size_t count = records.size() < 0x10000 ? records.size() : 0xffff;
    // At most 0xffff slots, so the highest index is 0xfffe and cannot be taken for kNoParent.
    target.components.Resize(count);

    for (size_t n = 0; n < count; ++n) {
        const DataBlockRef& bytes = records[n];
        if (!bytes || bytes->IsEmpty())
            continue;
        PacketBuffer buffer = PacketBuffer::View(bytes->Data(), bytes->Size());
        RecordFault fault = RecordFault::None;
        ComponentPtr component = DecodeRecord(buffer, store, interfaceId, uint16_t(n), factory, fault);
        if (!component) {
            Report(nullptr, __FILE__, __LINE__, "Interface %d: record %zu %s; its component is left out",
                   interfaceId, n, FaultText(fault));
            continue;
        }
        // Braced initialisers are evaluated from left to right, so hidden is read before the
        // pointer is moved away.
        target.components[n] = ChildEntry { component->hidden, std::move(component) };
    }

    // Children are attached once every record is read, so a parent may follow its children.
    std::vector<Reach> reach(count, Reach::Unknown);
    std::map<uint16_t, std::vector<uint16_t>> childrenOf;
    for (size_t n = 0; n < count; ++n) {
        ChildEntry& entry = target.components[n];
        if (!entry.child)
            continue;
        if (ReachOf(target, reach, n) != Reach::Root) {
            Report(nullptr, __FILE__, __LINE__,
                   "Interface %d: record %zu names parent %u, which is no container reached from a root; "
                   "its component is left out",
                   interfaceId, n, unsigned(entry.child->parentIndex));
            continue;
        }
        // Records are visited by rising index, so roots and the children of each parent keep
        // record order.
        if (entry.child->parentIndex == kNoParent)
            target.roots.PushBack(entry);
        else
            childrenOf[entry.child->parentIndex].push_back(uint16_t(n));
    }
    // A parent in childrenOf was found to be a container that reaches a root, so this pass never
    // empties a slot needed below.
    for (size_t n = 0; n < count; ++n) {
        if (reach[n] != Reach::Root)
            target.components[n] = ChildEntry();
    }
    // Parents come by rising index, not by depth: container 2 inside container 7 receives its
    // children before its own parent is set.
    for (const auto& [parentIndex, children] : childrenOf) {
        ComponentPtr& parent = target.components[parentIndex].child;
        ComponentWithScroll* container = ComponentRef::IsContainer(parent);
        for (uint16_t childIndex : children) {
            const ChildEntry& entry = target.components[childIndex];
            container->AppendStaticChild(entry);
            container->StaticChildAdded(entry);
            container->ChildrenChanged();
            entry.child->parent = parent;
        }
    }
}

} // namespace hvn
