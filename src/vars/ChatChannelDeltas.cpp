/*
 * Applies incremental changes to the chat channel records held in the slots, one entry point for
 * settings and one for channels. Each reads a header, decodes the operations into a list, and
 * touches the record only once the whole list has been read without a buffer error. The record
 * must exist and its number must equal the one in the message; it is then raised by one, so that
 * the deltas apply in sequence. Settings operations run in message order, channel operations in
 * reverse.
 */
#include "vars/ChatChannelDeltas.h"

#include "core/PacketBuffer.h"
#include "vars/ChatChannels.h"
#include "vars/VarValue.h"

#include <utility>
#include <vector>

namespace hvn {

namespace {

// The bytes between the selector and the update number, which the client has no use for.
constexpr size_t kUnreadHeaderBytes = 8;
// Operations that add a name or remove an entry carry this byte first; without it they are
// dropped.
constexpr uint8_t kMarker = 255;

// One decoded operation; which fields mean what depends on the code.
struct Operation {
    uint8_t code = 0;
    uint16_t index = 0;
    int32_t key = 0;
    // Held as raw bits so that shifting and masking are well defined; the apply step casts to a
    // signed value where the record needs one.
    uint32_t value = 0;
    uint64_t wide = 0;
    int32_t rank = 0;
    int32_t ranks[3] = {};
    bool flag = false;
    bool flag2 = false;
    uint8_t low = 0;
    uint8_t high = 0;
    String text;
};

// The mask of bits low..high; the caller has checked low <= high <= 31.
uint32_t BitMask(uint8_t low, uint8_t high)
{
    // Bits 4 to 7 give a width of 4 and the mask 0xF0. The full width is handled apart because
    // shifting a 32-bit value by 32 is undefined.
    const uint32_t width = uint32_t(high - low + 1);
    return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << low;
}

uint32_t MergeBits(uint32_t word, const Operation& op)
{
    // Replaces only the chosen bits: word 0xABCD with value 5 and bits 4 to 7 becomes 0xAB5D.
    // Value bits that do not fit the range are masked off.
    const uint32_t mask = BitMask(op.low, op.high);
    const uint32_t bits = (op.value << op.low) & mask;
    return (word & ~mask) | bits;
}

// Reads one settings operation. False when its marker is missing (the operation is dropped).
// A bit range out of order or beyond 31 sets the buffer's error: the message cannot be applied.
bool DecodeSettingsOperation(Operation& op, PacketBuffer& in)
{
    bool valid = true;
    switch (op.code) {
    case 1:
    case 3:
        // The text is read even when the marker is wrong, so that a dropped operation still leaves
        // the buffer at the start of the next one.
        valid = in.ReadU8() == kMarker;
        in.ReadString(op.text);
        break;
    case 13:
        valid = in.ReadU8() == kMarker;
        in.ReadString(op.text);
        op.value = in.ReadU16();
        break;
    case 2:
        op.index = in.ReadU16();
        op.rank = in.ReadS8();
        break;
    case 4:
        op.flag = in.ReadU8() == 1;
        for (int32_t& r : op.ranks)
            r = in.ReadS8();
        op.flag2 = in.ReadU8() == 1;
        break;
    case 5:
    case 6:
        op.index = in.ReadU16();
        break;
    case 7:
    // Both carry the same bit-range fields; 7 addresses a member by its 16-bit index, 11 a
    // variable by its 32-bit key.
    case 11:
        if (op.code == 7)
            op.index = in.ReadU16();
        else
            op.key = int32_t(in.ReadU32());
        op.value = in.ReadU32();
        op.low = in.ReadU8();
        op.high = in.ReadU8();
        // BitMask relies on this check, since a reversed or too large range would give it an
        // invalid shift.
        if (op.low > op.high || op.high > 31)
            in.SetError();
        break;
    case 8:
        op.key = int32_t(in.ReadU32());
        op.value = in.ReadU32();
        break;
    case 9:
        op.key = int32_t(in.ReadU32());
        op.wide = in.ReadU64();
        break;
    case 10:
        op.key = int32_t(in.ReadU32());
        in.ReadString(op.text);
        break;
    case 12:
        in.ReadString(op.text);
        op.value = in.ReadU32();
        break;
    case 14:
        op.index = in.ReadU16();
        op.flag = in.ReadU8() == 1;
        break;
    default:
        break;
    }
    return valid;
}

void ApplySettingsOperation(ChatChannelSettings& record, const Operation& op)
{
    // Tells whether the index names an existing member; it matters only to the codes that carry a
    // member index, and those skip an index out of range.
    const bool member = op.index < record.members.size();
    switch (op.code) {
    case 1:
    case 13:
        // An empty name adds nothing. Code 1 carries no number, so its member starts with the
        // value 0.
        if (!op.text.IsEmpty()) {
            ChatChannelSettingsMember added;
            added.name = op.text;
            added.value = op.code == 13 ? int32_t(op.value) : 0;
            record.AppendMember(std::move(added));
        }
        break;
    case 2:
        if (member) {
            record.members[op.index].rank = op.rank;
            record.SelectOwner();
        }
        break;
    case 3:
        if (!op.text.IsEmpty())
            record.texts.push_back(op.text);
        break;
    case 4:
        record.flagD = op.flag;
        record.rankE = op.ranks[0];
        record.rankF = op.ranks[1];
        record.rankG = op.ranks[2];
        record.flagH = op.flag2;
        break;
    case 5:
        if (member) {
            // Erasing moves the later members down one place, so the name index is emptied instead
            // of being left to describe the old order, and the owner is selected anew.
            record.members.erase(record.members.begin() + op.index);
            record.nameIndex.clear();
            record.SelectOwner();
        }
        break;
    case 6:
        if (op.index < record.texts.size())
            record.texts.erase(record.texts.begin() + op.index);
        break;
    case 7:
        if (member) {
            int32_t& word = record.members[op.index].bits;
            word = int32_t(MergeBits(uint32_t(word), op));
        }
        break;
    case 8:
        record.variables.Store(op.key, MakeIntValue(int32_t(op.value)));
        break;
    case 9:
        record.variables.Store(op.key, MakeLongValue(int64_t(op.wide)));
        break;
    case 10:
        record.variables.Store(op.key, MakeStringValue(op.text));
        break;
    case 11: {
        // A variable that is missing or not an integer counts as 0, and the result is stored as an
        // integer: value 3 on bits 4 to 5 then gives 0x30.
        const TypedValue* stored = record.variables.Stored(op.key);
        const uint32_t word = stored != nullptr && KindOf(stored->baseType) == VarKind::Int ? uint32_t(IntOf(*stored)) : 0u;
        record.variables.Store(op.key, MakeIntValue(int32_t(MergeBits(word, op))));
        break;
    }
    case 12:
        record.name = op.text;
        record.valueC = int32_t(op.value);
        break;
    case 14:
        if (member)
            record.members[op.index].flag = op.flag;
        break;
    default:
        break;
    }
}

// Reads one channel operation. False when its marker is missing (the operation is dropped).
bool DecodeChannelOperation(Operation& op, PacketBuffer& in)
{
    bool valid = true;
    switch (op.code) {
    case 1:
        valid = in.ReadU8() == kMarker;
        in.ReadString(op.text);
        op.value = in.ReadU16();
        op.rank = in.ReadS8();
        op.wide = in.ReadU64();
        break;
    case 3:
        // The byte between the index and the marker is read only to move past it.
        op.index = in.ReadU16();
        (void)in.ReadU8();
        valid = in.ReadU8() == kMarker;
        break;
    case 4:
        in.ReadString(op.text);
        op.flag = in.ReadU8() == 1;
        op.ranks[0] = in.ReadS8();
        op.ranks[1] = in.ReadS8();
        break;
    case 5:
        (void)in.ReadU8();
        op.index = in.ReadU16();
        op.rank = in.ReadS8();
        op.value = in.ReadU16();
        op.wide = in.ReadU64();
        in.ReadString(op.text);
        op.flag = in.ReadU8() == 1;
        break;
    default:
        break;
    }
    return valid;
}

void ApplyChannelOperation(ChatChannel& record, const Operation& op)
{
    const bool member = op.index < record.members.size();
    switch (op.code) {
    case 1: {
        ChatChannelMember& added = record.members.emplace_back();
        added.rank = op.rank;
        added.world = int32_t(op.value);
        added.value = op.wide;
        added.name = op.text;
        record.nameIndex.clear();
        break;
    }
    case 3:
        if (member)
            record.members.erase(record.members.begin() + op.index);
        record.nameIndex.clear();
        break;
    case 4:
        record.name = op.text;
        record.flag = op.flag;
        // The reverse of the order in which the whole record carries them.
        record.rankValue2 = op.ranks[0];
        record.rankValue1 = op.ranks[1];
        break;
    case 5:
        if (member) {
            ChatChannelMember& m = record.members[op.index];
            m.rank = op.rank;
            m.world = int32_t(op.value);
            m.value = op.wide;
            m.name = op.text;
            m.flag = op.flag;
        }
        break;
    default:
        break;
    }
}

} // namespace

bool ApplyChatChannelSettingsDelta(PacketBuffer& in, ChatChannelSlots& slots)
{
    const uint8_t selector = in.ReadU8();
    in.Skip(kUnreadHeaderBytes);
    // The 32-bit number is taken as signed before widening, so 0xFFFFFFFF is compared as -1.
    const int64_t expected = int32_t(in.ReadU32());
    std::vector<Operation> operations;
    // The list ends at a code that is not an operation, or with the body.
    while (!in.HasError() && in.Remaining() > 0) {
        const uint8_t code = in.ReadU8();
        // Stops at the first code outside 1 to 14, leaving any bytes after it unread.
        if (in.HasError() || code == 0 || code > 14)
            break;
        Operation op;
        op.code = code;
        if (DecodeSettingsOperation(op, in))
            operations.push_back(std::move(op));
    }
    // False means the message could not be read; the record is still unchanged, as nothing has
    // been applied yet.
    if (in.HasError())
        return false;
    ChatChannelSettings* record = slots.Settings(selector).Get();
    // A delta for an absent record or another update number is skipped, yet answers true because
    // the message itself was well formed.
    if (record == nullptr || int64_t(record->updateNumber) != expected)
        return true;
    // Each index refers to the list as the operations before it left it: removing 2 and then 5
    // takes out the members that stood at 2 and 6.
    for (const Operation& op : operations)
        ApplySettingsOperation(*record, op);
    ++record->updateNumber;
    return true;
}

bool ApplyChatChannelDelta(PacketBuffer& in, ChatChannelSlots& slots)
{
    const uint8_t selector = in.ReadU8();
    in.Skip(kUnreadHeaderBytes);
    // The channel's number is a full 64 bits and is compared with the record's id, which takes the
    // part updateNumber has for settings.
    const uint64_t expected = in.ReadU64();
    std::vector<Operation> operations;
    // The list ends at a code that is not an operation, or with the body.
    while (!in.HasError() && in.Remaining() > 0) {
        const uint8_t code = in.ReadU8();
        // Codes other than 1, 3, 4 and 5 end the list, as the decoder knows no layout for them.
        if (in.HasError() || (code != 1 && code != 3 && code != 4 && code != 5))
            break;
        Operation op;
        op.code = code;
        if (DecodeChannelOperation(op, in))
            operations.push_back(std::move(op));
    }
    if (in.HasError())
        return false;
    ChatChannel* record = slots.Channel(selector).Get();
    if (record == nullptr || record->id != expected)
        return true;
    // Runs from the last operation to the first: a message removing 2 and then 5 erases 5 first,
    // so 2 still names the same member as before the delta. Changing the direction would make such
    // indexes hit other members.
    for (auto it = operations.rbegin(); it != operations.rend(); ++it)
        ApplyChannelOperation(*record, *it);
    // Raised even when every operation was dropped or skipped, so a delta expecting the next
    // number still matches.
    ++record->id;
    return true;
}

} // namespace hvn
