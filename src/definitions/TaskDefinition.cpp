/*
 * Decodes task records one opcode per call, with helpers for the two list layouts that two opcodes
 * each share. Lists start with a count byte, which is checked against the record before the old
 * list is dropped, so a count that does not fit changes nothing. PostDecode then fills in the
 * second text.
 */
#include "definitions/TaskDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

namespace {

void ReadTracked(PacketBuffer& in, Vector<TaskDefinition::Tracked>& list)
{
    uint8_t count = in.ReadU8();
    // Ten bytes per entry: a 16-bit id and two 32-bit values, so three entries need 30.
    if (!record::CountFits(in, count, 10))
        return;
    list.Clear();
    list.Resize(count);
    for (TaskDefinition::Tracked& entry : list) {
        entry.id = in.ReadU16();
        entry.start = in.ReadU32();
        entry.end = in.ReadU32();
    }
}

void ReadTextEntries(PacketBuffer& in, Vector<TaskDefinition::TextEntry>& list)
{
    uint8_t count = in.ReadU8();
    // Each entry takes at least its three numbers and the text's terminator.
    if (!record::CountFits(in, count, 13))
        return;
    // Only the smallest size was checked, 26 bytes for two entries; longer texts can still run
    // past the end while the entries are read.
    list.Clear();
    list.Resize(count);
    for (TaskDefinition::TextEntry& entry : list) {
        entry.a = in.ReadU32();
        entry.b = in.ReadU32();
        entry.c = in.ReadU32();
        in.ReadString(entry.text);
    }
}

} // namespace

ArchiveStatus TaskDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: record::ReadOptionalText(in, text1); break;
    case 2: record::ReadOptionalText(in, text2); break;
    case 3: ReadTracked(in, trackedVariables); break;
    case 4: ReadTracked(in, trackedVariableBits); break;
    case 5: number5 = in.ReadU16(); break;
    case 6: byte6 = in.ReadU8(); break;
    case 7: byte7 = in.ReadU8(); break;
    case 8: flag8 = true; break;
    case 9: points = in.ReadU8(); break;
    case 10: {
        uint8_t count = in.ReadU8();
        // Each position is packed into four bytes, so the full 255 need 1020.
        if (!record::CountFits(in, count, 4))
            break;
        positions.Clear();
        positions.Resize(count);
        for (WorldPosition& p : positions)
            p = record::ReadPackedPosition(in);
        break;
    }
    case 12: position = record::ReadPackedPosition(in); break;
    case 13: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 2))
            break;
        list13.Clear();
        list13.Resize(count);
        for (uint16_t& v : list13)
            v = in.ReadU16();
        break;
    }
    case 14: {
        uint8_t count = in.ReadU8();
        // Both halves of a pair are single bytes, so a stored first value is 0 to 255 and never
        // the default -1.
        if (!record::CountFits(in, count, 2))
            break;
        pairs14.Clear();
        pairs14.Resize(count);
        for (Pair& p : pairs14) {
            p.first = in.ReadU8();
            p.second = in.ReadU8();
        }
        break;
    }
    case 15: number15 = in.ReadU16(); break;
    case 17: number17 = in.ReadSmartLarge(); break;
    case 18: ReadTextEntries(in, entries18); break;
    case 19: ReadTextEntries(in, entries19); break;
    case 249: DecodeParams(in); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

void TaskDefinition::PostDecode()
{
    // This waits until the record is decoded because the two texts may come in either order. An
    // empty second text counts as absent.
    if (text2.IsEmpty())
        text2 = text1;
}

} // namespace hvn
