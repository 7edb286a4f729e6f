/*
 * Turns a sequence record into fields, one opcode per Decode call, and settles what depends on the
 * whole record in PostDecode. Decode returns Ready on every path, so bad input is reported through
 * the buffer's error flag instead. Opcode 13 builds the frame lists in the shared extension, and
 * opcodes 19, 20, 119 and 120 check their index against those lists, so they must come after it.
 * PostDecode needs the final flag set, modes and durations.
 */
#include "definitions/SequenceDefinition.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

namespace {

// count low halves, then count high halves.
void ReadSplitTable(PacketBuffer& in, uint32_t count, Vector<uint32_t>& table)
{
    // Four bytes per entry are checked before the table is touched, so a count too large for the
    // record costs no allocation and leaves the old table. The halves lie apart: lows 0x1234,
    // 0x5678 then highs 1, 0 give 0x00011234 and 0x00005678.
    if (!record::CountFits(in, count, 4))
        return;
    table.Clear();
    table.Resize(count);
    for (uint32_t& v : table)
        v = in.ReadU16();
    for (uint32_t& v : table)
        v |= uint32_t(in.ReadU16()) << 16;
}

// A per-frame table follows the frame lists as they stand now: a record may send its frame
// lists again, longer, after a per-frame opcode already sized the table, and an index checked
// against the new lists must still land inside it. Values already set keep their places; new
// frames take the "unset" value.
template <typename T>
void SizeToFrameLists(Vector<T>& table, size_t frames, T unset)
{
    size_t old = table.Size();
    // A table is never shrunk, so it may be longer than the current frame lists; growing from 3 to
    // 5 fills only places 3 and 4.
    if (old >= frames)
        return;
    table.Resize(frames);
    for (size_t i = old; i < frames; ++i)
        table.Data()[i] = unset;
}

} // namespace

// The per-frame opcodes and opcode 22 all write to the one extension made here. The pointer is
// borrowed from the member, which keeps ownership.
SequenceDefinition::Extension* SequenceDefinition::TakeExtension(PacketBuffer& in)
{
    if (!extension) {
        extension = MakeHeapShared<Extension>();
        if (!extension)
            in.SetError();
    }
    return extension.Get();
}

ArchiveStatus SequenceDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: {
        uint16_t n = in.ReadU16();
        // Six bytes per frame cover both parts: a 16-bit duration here and the two 16-bit halves
        // of the id below. Ten frames need 60 bytes.
        if (!record::CountFits(in, n, 6))
            break;
        frameDurations.Clear();
        frameDurations.Resize(n);
        for (uint32_t& d : frameDurations)
            d = in.ReadU16();
        ReadSplitTable(in, n, frameIds);
        break;
    }
    case 2: number2 = in.ReadU16(); break;
    case 3: {
        uint16_t count = in.ReadSmart();
        // The values are read only to reach the next opcode; the error check ends the loop early
        // when a count promises more than the record holds.
        for (uint32_t i = 0; i < count && !in.HasError(); ++i)
            (void)in.ReadSmart();
        break;
    }
    case 5: byte5 = in.ReadU8(); break;
    case 6: number6 = in.ReadU16(); break;
    case 7: number7 = in.ReadU16(); break;
    case 8: byte8 = in.ReadU8(); break;
    case 9: mode9 = in.ReadU8(); break;
    case 10: mode10 = in.ReadU8(); break;
    case 11: byte11 = in.ReadU8(); break;
    case 12: ReadSplitTable(in, in.ReadU8(), table12); break;
    case 112: ReadSplitTable(in, in.ReadU16(), table12); break;
    case 13: {
        uint16_t n = in.ReadU16();
        if (!record::CountFits(in, n, 1))
            break;
        Extension* ext = TakeExtension(in);
        if (ext == nullptr)
            break;
        ext->frameLists.ClearAndFree();
        ext->frameLists.Resize(n);
        for (Vector<int32_t>& list : ext->frameLists) {
            uint8_t b = in.ReadU8();
            // The first entry takes three bytes and the others two, which makes 3 + 2(b - 1) = 2b
            // + 1, so 9 bytes for b = 4. A zero count leaves this frame's list empty but keeps its
            // place, so later frames keep their index.
            if (b == 0 || !record::CountFits(in, uint64_t(b) * 2 + 1, 1))
                continue;
            list.Resize(b);
            list.Data()[0] = int32_t(in.ReadU24());
            for (uint32_t i = 1; i < b; ++i)
                list.Data()[i] = in.ReadU16();
        }
        break;
    }
    case 19:
    case 119: {
        uint32_t index = opcode == 19 ? in.ReadU8() : in.ReadU16();
        uint8_t value = in.ReadU8();
        Extension* ext = TakeExtension(in);
        // After a short read the index and value are not the record's, so they must not reach the
        // tables.
        if (ext == nullptr || in.HasError())
            break;
        // With no opcode 13 before it the lists are empty and every index fails here, 0 included.
        if (index >= ext->frameLists.Size()) {
            in.SetError();
            break;
        }
        SizeToFrameLists(ext->frameBytes, ext->frameLists.Size(), uint8_t(0xFF));
        ext->frameBytes.Data()[index] = value;
        break;
    }
    case 20:
    case 120: {
        uint32_t index = opcode == 20 ? in.ReadU8() : in.ReadU16();
        uint16_t a = in.ReadU16();
        uint16_t b = in.ReadU16();
        Extension* ext = TakeExtension(in);
        if (ext == nullptr || in.HasError())
            break;
        if (index >= ext->frameLists.Size()) {
            in.SetError();
            break;
        }
        SizeToFrameLists(ext->frameValuesA, ext->frameLists.Size(), uint16_t(256));
        SizeToFrameLists(ext->frameValuesB, ext->frameLists.Size(), uint16_t(256));
        ext->frameValuesA.Data()[index] = a;
        ext->frameValuesB.Data()[index] = b;
        break;
    }
    case 22: {
        uint8_t value = in.ReadU8();
        if (Extension* ext = TakeExtension(in))
            ext->number22 = value;
        break;
    }
    case 23: in.Skip(2); break;
    case 24: {
        uint16_t id = in.ReadU16();
        if (in.HasError())
            break;
        const auto* sequences = dynamic_cast<const SequenceDefinitionManager*>(Manager());
        // A manager of another type, or one without flag sets, leaves the sequence with no flag
        // set, and PostDecode then treats it as inactive.
        if (sequences != nullptr && sequences->FlagSets() != nullptr)
            flagSet = *sequences->FlagSets()->Get(int32_t(id), nullptr);
        else
            flagSet.Reset();
        break;
    }
    case 25: skeletalAnimationId = in.ReadU16(); break;
    case 249: DecodeParams(in); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

void SequenceDefinition::PostDecode()
{
    // Modes 4 and 3 mean "decide by the flag set" and are also the defaults, so they are resolved
    // whether the record sent them or not. Other values stay as read.
    const bool active = flagSet && flagSet->hasFlags;
    if (mode9 == 4)
        mode9 = active ? 2 : 0;
    if (mode10 == 3)
        mode10 = active ? 2 : 0;
    // The sum starts from the stored total, so a second call would add the durations again. It
    // runs unsigned because overflow then wraps instead of being undefined.
    uint32_t total = uint32_t(totalDuration);
    for (uint32_t d : frameDurations)
        total += d;
    totalDuration = int32_t(total);
}

} // namespace hvn
