/*
 * Turns the opcode streams of the global records into typed structures. GlobalRecords::Decode
 * picks a decoder by group and runs it on a freshly built record, which takes the place of the
 * kept one only when the whole stream decodes. The decoders share one opcode loop that ends the
 * record at opcode 0 and fails it on any read error, so a handler only has to check the counts and
 * indexes it uses itself. Two groups need work after their last opcode: the stat configuration
 * derives its threshold values and group 3 fills in pairs it was not given.
 */
#include "definitions/GlobalRecords.h"

#include "core/PacketBuffer.h"
#include "definitions/LevelThresholds.h"
#include "definitions/RecordFields.h"

#include <algorithm>
#include <bit>

namespace hvn {

namespace {

// Runs the record's opcode loop: `apply` handles one opcode and answers false for a value that
// names no entry. True when the record ended with opcode 0 inside its bytes.
template <typename Apply>
bool DecodeOpcodes(PacketBuffer& in, Apply apply)
{
    for (;;) {
        const uint8_t opcode = in.ReadU8();
        // The error is tested before the opcode is compared with 0, so that a record cut off
        // before its closing opcode cannot pass as one that ended properly, whatever the failed
        // read returned.
        if (in.HasError())
            return false;
        if (opcode == 0)
            return true;
        // Errors are tested after each opcode too, which is why the handlers can read single
        // values without checking them. An opcode that a handler does not know consumes nothing,
        // so the next byte is taken as the next opcode.
        if (!apply(opcode) || in.HasError())
            return false;
    }
}

// byte n, then n bytes, each widened to 32 bits.
bool ReadByteList(PacketBuffer& in, Vector<uint32_t>& out)
{
    const uint32_t n = in.ReadU8();
    // The count is compared with the bytes left before memory is reserved for it. The false answer
    // travels back through the opcode loop and fails the whole record.
    if (!record::CountFits(in, n, 1))
        return false;
    out.Clear();
    out.Reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        out.PushBack(in.ReadU8());
    return true;
}

// 10 entries of 4 slots: u16 value, u16 n, n u16 values.
bool ReadListTable(PacketBuffer& in, GlobalRecord3::ListTable& table)
{
    // The stream runs through the 4 slots of entry 0, then those of entry 1, and so on. There is
    // no count in front: all 40 cells must be present, so even a table of empty lists takes 40 * 4
    // = 160 bytes.
    for (int32_t entry = 0; entry < GlobalRecord3::kListEntries; ++entry) {
        for (int32_t slot = 0; slot < GlobalRecord3::kListSlots; ++slot) {
            table.values[entry][slot] = in.ReadU16();
            const uint32_t n = in.ReadU16();
            if (!record::CountFits(in, n, 2))
                return false;
            Vector<uint16_t>& list = table.lists[entry][slot];
            // Cleared because the same table may be given twice in one record; the later one
            // replaces the earlier instead of adding to it.
            list.Clear();
            list.Reserve(n);
            for (uint32_t i = 0; i < n; ++i)
                list.PushBack(in.ReadU16());
        }
    }
    return true;
}

// Gives the list n zeros. Clearing first means that no earlier value survives, even when the
// length stays the same.
void ResizeZeroed(Vector<int32_t>& list, size_t n)
{
    list.Clear();
    list.AppendZeros(n);
}

} // namespace

// The reference points into this configuration or to the shared default table, so it must not be
// kept once the configuration is replaced or cleared.
const Vector<uint32_t>& StatConfiguration::TableOf(const StatEntry& stat) const
{
    if (stat.tableIndex >= 0 && size_t(stat.tableIndex) < tables.size())
        return tables[size_t(stat.tableIndex)];
    return DefaultLevelThresholds();
}

bool DecodeGlobalRecord1(PacketBuffer& in, GlobalRecord1& out)
{
    // Only opcodes 1 and 10 carry a value. A field whose opcode is absent keeps its -1, and when
    // an opcode comes twice the later value stands.
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        if (opcode == 1)
            out.first = in.ReadU16();
        else if (opcode == 10)
            out.second = in.ReadU16();
        return true;
    });
}

bool DecodeGlobalRecord4(PacketBuffer& in, GlobalRecord4& out)
{
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        if (opcode == 1)
            out.value = int32_t(in.ReadU32());
        return true;
    });
}

bool DecodeGlobalRecord12(PacketBuffer& in, GlobalRecord12& out)
{
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        if (opcode == 1) {
            // Two separate statements fix the order of the two reads; both values belong to the
            // one opcode.
            out.first = in.ReadSmartLarge();
            out.second = in.ReadSmartLarge();
        }
        return true;
    });
}

bool DecodeGlobalRecord10(PacketBuffer& in, GlobalRecord10& out)
{
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        switch (opcode) {
        case 1: out.scalars[0] = int32_t(in.ReadU32()); break;
        // Opcodes 2, 3 and 7 store their value with its top byte moved to the bottom: a read value
        // of 0x11223344 is kept as 0x22334411. Opcodes 1 and 6 keep the value as read.
        case 2: out.scalars[1] = int32_t(std::rotl(in.ReadU32(), 8)); break;
        case 3: out.scalars[2] = int32_t(std::rotl(in.ReadU32(), 8)); break;
        case 4: out.scalars[3] = in.ReadU8(); break;
        case 5: out.scalars[4] = in.ReadU8(); break;
        case 6: out.scalars[5] = int32_t(in.ReadU32()); break;
        case 7: out.scalars[6] = int32_t(std::rotl(in.ReadU32(), 8)); break;
        default:
            // Opcode 117 gives 17, which is row 17 >> 3 = 2 and column 17 & 7 = 1, so its value
            // goes to grid[1][2]. Opcode 103 gives column 3, one past the last, and its value is
            // dropped.
            if (opcode >= 100) {
                // Row in bits 3 and up, column in the low three bits; a cell outside the grid
                // still carries its value, which is read and dropped.
                const uint32_t row = uint32_t(opcode - 100) >> 3;
                const uint32_t column = uint32_t(opcode - 100) & 7;
                const int32_t value = in.ReadU16();
                if (row < uint32_t(GlobalRecord10::kRows) && column < uint32_t(GlobalRecord10::kColumns))
                    out.grid[column][row] = value;
            }
            break;
        }
        return true;
    });
}

bool DecodeGlobalRecord6(PacketBuffer& in, GlobalRecord6& out)
{
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        switch (opcode) {
        case 1:
            if (!ReadByteList(in, out.slots))
                return false;
            // The two counts are worked out from the list just read, and start again at 0 so that
            // a repeated opcode 1 does not add to the earlier counts.
            out.zeroSlots = 0;
            out.twoSlots = 0;
            for (uint32_t slot : out.slots) {
                out.zeroSlots += slot == 0;
                out.twoSlots += slot == 2;
            }
            return true;
        case 3: out.firstByte = in.ReadU8(); return true;
        case 4: out.secondByte = in.ReadU8(); return true;
        case 5: return ReadByteList(in, out.third);
        case 6: return ReadByteList(in, out.fourth);
        case 7:
            // This list has no count of its own: it takes one byte per slot, so opcode 1 has to
            // come before it in the stream. With no slots read yet it takes no bytes and leaves
            // the marks empty.
            if (!record::CountFits(in, out.slots.Size(), 1))
                return false;
            out.marks.Clear();
            // Stored one lower than read, so a byte of 0 becomes -1 and a byte of 5 becomes 4.
            for (size_t i = 0; i < out.slots.Size(); ++i)
                out.marks.PushBack(int32_t(in.ReadU8()) - 1);
            return true;
        default: return true;
        }
    });
}

bool DecodeGlobalRecord7(PacketBuffer& in, GlobalRecord7& out)
{
    return DecodeOpcodes(in, [&](uint8_t opcode) {
        // Opcodes 1 to 4 fill conditions 0 to 3 and opcodes 5 to 7 fill flag lists 0 to 2. Opcodes
        // 8 to 10 also carry a condition, which is read and thrown away; without that read its
        // bytes would be taken for opcodes.
        if (opcode >= 1 && opcode <= 4) {
            out.conditions[opcode - 1] = RuleCondition::Read(in);
        } else if (opcode >= 5 && opcode <= 7) {
            out.flagLists[opcode - 5] = RuleCondition::ReadFlagList(in);
        } else if (opcode >= 8 && opcode <= 10) {
            (void)RuleCondition::Read(in);
        } else if (opcode == 11) {
            out.flag = true;
        } else if (opcode == 12) {
            out.a = int32_t(in.ReadU32());
        } else if (opcode == 13) {
            out.b = int32_t(in.ReadU32());
        }
        return true;
    });
}

bool DecodeStatConfiguration(PacketBuffer& in, StatConfiguration& out)
{
    const bool decoded = DecodeOpcodes(in, [&](uint8_t opcode) {
        if (opcode == 1) {
            const uint32_t n = in.ReadU8();
            // A list that already has entries keeps them and its length.
            if (out.stats.IsEmpty())
                out.stats.Resize(n);
            for (uint32_t i = 0; i < n; ++i) {
                StatEntry stat;
                stat.id = in.ReadU8();
                stat.maximum = in.ReadU16();
                const uint32_t flags = in.ReadU8();
                // The optional bytes follow the flags in a fixed order: cap level, table index,
                // step. Each must be read whenever its bit is set, even if the value is not used,
                // or the fields after it would be misread.
                const int32_t capLevel = (flags & 0x02) != 0 ? int32_t(in.ReadU8()) : 0;
                if ((flags & 0x04) != 0)
                    stat.tableIndex = in.ReadU8();
                stat.step = (flags & 0x08) != 0 ? int32_t(in.ReadS8()) : 1;
                stat.secondFlag = in.ReadU8() == 1;
                // Bit 0x01 alone decides whether the stat is capped. A cap level given without it
                // is dropped and the field holds -1.
                stat.capped = (flags & 0x01) != 0;
                stat.capLevel = stat.capped ? capLevel : -1;
                // An id past the list's own length names no stat: the record is not used.
                if (in.HasError() || stat.id >= out.stats.Size())
                    return false;
                // Entries are placed by their id and not by their order in the stream. An id that
                // the record never names keeps a default entry, whose id field is 0.
                out.stats[stat.id] = stat;
            }
            return true;
        }
        if (opcode == 2) {
            const uint32_t n = in.ReadU8();
            // Each of the n tables starts out with the built thresholds, so one that the list
            // below does not name is still usable.
            out.tables.assign(n, Vector<uint32_t>());
            for (Vector<uint32_t>& table : out.tables)
                BuildLevelThresholdTable(table);
            for (;;) {
                const uint32_t index = in.ReadU8();
                if (in.HasError())
                    return false;
                // 0xFF can serve as the end mark because n is a byte: with at most 255 tables the
                // highest index is 254.
                if (index == 0xFF)
                    return true;
                const uint32_t count = in.ReadU16();
                if (index >= n || !record::CountFits(in, count, 4))
                    return false;
                Vector<uint32_t>& table = out.tables[index];
                // A table given by the record replaces the built thresholds entirely, even when it
                // is shorter.
                table.Clear();
                table.Reserve(count);
                for (uint32_t i = 0; i < count; ++i)
                    table.PushBack(in.ReadU32());
            }
        }
        return true;
    });
    if (!decoded)
        return false;
    // The thresholds are worked out once the whole record is known, so that the tables may come
    // before or after the stats that use them.
    for (StatEntry& stat : out.stats) {
        // The index could not be checked while the stat was being read, since its table might
        // still have been to come. An index without a table fails the whole record; -1 passes and
        // means the default table.
        if (stat.tableIndex >= 0 && size_t(stat.tableIndex) >= out.tables.size())
            return false;
        if (!stat.capped) {
            stat.thresholdValue = -1;
            continue;
        }
        // Unsigned on purpose: a step past the cap gives a k beyond every table, which takes
        // the table's last entry.
        const uint32_t k = uint32_t(std::min<int64_t>(stat.maximum, stat.capLevel) - stat.step);
        // With a maximum of 120, a cap level of 99 and a step of 1, k is 99 - 1 = 98. The entry
        // taken is table[97]; if it holds 500, the threshold value is 5000. A table of only 50
        // entries would give table[49].
        const Vector<uint32_t>& table = out.TableOf(stat);
        // k = 0 is the first level, which has no entry in the table. This test also keeps the
        // index below from going under 0, for k = 0 as for an empty table.
        if (k == 0 || table.IsEmpty())
            stat.thresholdValue = 0;
        else
            stat.thresholdValue = int32_t(10 * table[std::min<size_t>(k, table.Size()) - 1]);
    }
    return true;
}

bool DecodeGlobalRecord3(PacketBuffer& in, GlobalRecord3& out)
{
    // Remembers whether opcode 1 came at all, since pairs of zeros in the lists could equally have
    // been left by opcode 3.
    bool pairsGiven = false;
    // Sets up the default of 4 pairs if no length is in force yet. Both lists are resized together
    // here and in opcode 3, so they have the same length and one index serves both.
    auto ensurePairs = [&out] {
        if (out.firstValues.IsEmpty()) {
            out.pairCount = 4;
            ResizeZeroed(out.firstValues, 4);
            ResizeZeroed(out.secondValues, 4);
        }
    };
    const bool decoded = DecodeOpcodes(in, [&](uint8_t opcode) {
        switch (opcode) {
        case 1:
            pairsGiven = true;
            ensurePairs();
            // The payload has no count: it holds as many pairs of two 16-bit values as the lists
            // are long. An opcode 3 that changes the length must therefore come first.
            if (!record::CountFits(in, out.firstValues.Size(), 4))
                return false;
            for (size_t i = 0; i < out.firstValues.Size(); ++i) {
                out.firstValues[i] = in.ReadS16();
                out.secondValues[i] = in.ReadS16();
            }
            return true;
        case 2: out.smartValue = in.ReadSmartLarge(); return true;
        case 3:
            // Sets a new length and zeroes the pairs, so pairs read before this opcode are lost. A
            // length of 0 leaves the lists empty, and ensurePairs then brings them back to 4.
            out.pairCount = in.ReadU8();
            ResizeZeroed(out.firstValues, size_t(out.pairCount));
            ResizeZeroed(out.secondValues, size_t(out.pairCount));
            return true;
        case 4: out.flag1 = false; return true;
        case 5: out.colour24A = int32_t(in.ReadU24()); return true;
        case 6: out.colour24B = int32_t(in.ReadU24()); return true;
        case 7: return ReadListTable(in, out.listTable1);
        case 8: out.flag2 = false; return true;
        case 9: out.byteE = in.ReadU8(); return true;
        case 10: out.flag3 = false; return true;
        case 11: out.byteF = in.ReadU8(); return true;
        case 12:
            out.shortPairFirst = in.ReadU16();
            out.shortPairSecond = in.ReadU16();
            return true;
        case 13: out.byteB = in.ReadU8(); return true;
        case 14: out.byteA = in.ReadU8(); return true;
        case 15: out.byteC = in.ReadU8(); return true;
        case 16: out.flag4 = true; return true;
        case 17: out.colour1 = in.ReadU32(); return true;
        case 18: out.colour2 = in.ReadU32(); return true;
        case 19: out.colour3 = in.ReadU32(); return true;
        case 20:
            out.shortValue = in.ReadU16();
            out.shortCompanion = in.ReadU8();
            return true;
        case 21: out.byteG = in.ReadU8(); return true;
        case 22:
            // The 15 values are not all encoded alike: entries 6 and 7 are signed bytes, while the
            // six before them and the seven after them are large smarts.
            for (size_t i = 0; i < 6; ++i)
                out.block[i] = in.ReadSmartLarge();
            out.block[6] = in.ReadS8();
            out.block[7] = in.ReadS8();
            for (size_t i = 8; i < 15; ++i)
                out.block[i] = in.ReadSmartLarge();
            return true;
        case 23: return ReadListTable(in, out.listTable2);
        case 24: out.lastValue = int32_t(in.ReadU32()); return true;
        default: return true;
        }
    });
    if (!decoded)
        return false;
    // Without opcode 1 the first values are 0 and the second rise in steps of 20: the default 4
    // pairs get 0, 20, 40 and 60. If opcode 3 asked for 6 pairs, they run on to 100.
    if (!pairsGiven) {
        ensurePairs();
        for (size_t i = 0; i < out.firstValues.Size(); ++i) {
            out.firstValues[i] = 0;
            out.secondValues[i] = int32_t(20 * i);
        }
    }
    return true;
}

namespace {

template <typename Record, typename Decoder>
bool DecodeInto(std::unique_ptr<Record>& slot, const uint8_t* bytes, size_t length, Decoder decoder)
{
    PacketBuffer in = PacketBuffer::View(bytes, length);
    // Decoding goes into a new record, so the opcodes start from the default values and a failure
    // part way leaves the kept record untouched.
    auto decoded = std::make_unique<Record>();
    if (!decoder(in, *decoded))
        return false;
    // Frees the record kept until now; pointers and references into it are invalid from here on.
    slot = std::move(decoded);
    return true;
}

} // namespace

// The decoder is chosen by the group number alone, so the cases must stay in step with kGroups in
// the header.
bool GlobalRecords::Decode(uint32_t group, const uint8_t* bytes, size_t length)
{
    switch (group) {
    case 1: return DecodeInto(record1, bytes, length, DecodeGlobalRecord1);
    case 3: return DecodeInto(record3, bytes, length, DecodeGlobalRecord3);
    case 4: return DecodeInto(record4, bytes, length, DecodeGlobalRecord4);
    case 6: return DecodeInto(record6, bytes, length, DecodeGlobalRecord6);
    case 7: return DecodeInto(record7, bytes, length, DecodeGlobalRecord7);
    case 9: return DecodeInto(stats, bytes, length, DecodeStatConfiguration);
    case 10: return DecodeInto(record10, bytes, length, DecodeGlobalRecord10);
    case 12: return DecodeInto(record12, bytes, length, DecodeGlobalRecord12);
    default: return false;
    }
}

void GlobalRecords::Clear()
{
    record1.reset();
    record3.reset();
    record4.reset();
    record6.reset();
    record7.reset();
    stats.reset();
    record10.reset();
    record12.reset();
}

} // namespace hvn
