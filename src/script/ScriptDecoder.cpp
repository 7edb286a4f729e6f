/*
 * Unpacks a compiled script from its end backwards: the trailing length locates the switch block,
 * which in turn locates the count block and the end of the instruction stream. The counts are read
 * before the instructions because they size the opcode and operand arrays that the instruction
 * pass fills by index. Variable references and long and string constants go into a side table
 * keyed by instruction index, plain integers into the operand array. A helper that meets a misfit
 * answers false, and Decode then empties the record's tables and answers NotFound.
 */
#include "script/ScriptDecoder.h"

#include "core/PacketBuffer.h"
#include "script/Script.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptReferenceResolver.h"

#include <cstring>

namespace hvn {

namespace {

// The count block after the instruction stream: the instruction count and six uint16 counts.
constexpr size_t kCountBlockSize = 16;
// The count block and the trailing length.
constexpr size_t kTrailerSize = kCountBlockSize + 2;

enum class ConstantType : uint8_t { Int = 0, Long = 1, String = 2 };

// Reads the seven counts in file order, 4 + 6 * 2 = 16 bytes. The instruction count is
// range-checked before it sizes the arrays, so a negative or huge value never reaches the
// allocation; a count of 0 passes.
bool DecodeCounts(Script& script, PacketBuffer& block)
{
    int32_t count = block.ReadInt32BE();
    script.intLocalCount = block.ReadU16();
    script.objectLocalCount = block.ReadU16();
    script.longLocalCount = block.ReadU16();
    script.intArgumentCount = block.ReadU16();
    script.objectArgumentCount = block.ReadU16();
    script.longArgumentCount = block.ReadU16();
    if (block.HasError() || count < 0 || count > Script::kMaxInstructions)
        return false;
    // Arguments are stored into the callee's first locals: more arguments than locals would
    // write past them.
    if (script.intArgumentCount > script.intLocalCount || script.objectArgumentCount > script.objectLocalCount
        || script.longArgumentCount > script.longLocalCount)
        return false;
    script.opcodes.assign(size_t(count), 0);
    script.operands.assign(size_t(count), 0);
    return true;
}

// A block with two tables of one and zero entries takes 1 + (2 + 8) + 2 = 13 bytes, and its length
// must be exactly that.
bool DecodeSwitchTables(Script& script, PacketBuffer& block)
{
    uint32_t tableCount = block.ReadU8();
    if (block.HasError())
        return false;
    script.switchTables.resize(tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        uint32_t entries = block.ReadU16();
        // Each entry is 8 bytes: a count beyond what is left is a truncated table.
        if (block.HasError() || size_t(entries) * 8 > block.Remaining())
            return false;
        auto& table = script.switchTables[t];
        table.reserve(entries);
        for (uint32_t e = 0; e < entries; ++e) {
            int32_t key = block.ReadInt32BE();
            int32_t offset = block.ReadInt32BE();
            // A key that occurs twice in a table keeps its last offset.
            table[key] = offset;
        }
    }
    // The tables must fill the block exactly.
    return !block.HasError() && block.Remaining() == 0;
}

// Decodes one instruction at the stream's position into slot index, which the caller has checked
// against the count. The operand's width depends on the opcode, so one misread would shift
// everything after it.
bool DecodeInstruction(Script& script, PacketBuffer& stream, int32_t index, ScriptReferenceResolver* resolver)
{
    uint16_t opcode = stream.ReadU16();
    if (stream.HasError() || opcode >= ScriptOpTable::kOpcodeCount)
        return false;
    int32_t operand = 0;
    uint16_t stored = opcode;
    // The side table's keys are 16 bits wide: kMaxInstructions must not exceed 65,536, or two
    // instructions would share an entry.
    auto key = uint16_t(index);
    switch (opcode) {
    case ScriptOpcode::kPushVar:
    case ScriptOpcode::kPopVar: {
        uint8_t domain = stream.ReadU8();
        uint16_t id = stream.ReadU16();
        operand = stream.ReadU8();
        ResolvedOperand& entry = script.resolved[key];
        entry.kind = ResolvedOperand::Kind::Variable;
        // A failed lookup does not reject the file; the entry is stored with resolved false and
        // decoding goes on.
        entry.resolved = resolver != nullptr && resolver->ResolveVariable(domain, id, entry.variable);
        break;
    }
    case ScriptOpcode::kPushVarBits:
    case ScriptOpcode::kPopVarBits: {
        uint16_t id = stream.ReadU16();
        operand = stream.ReadU8();
        ResolvedOperand& entry = script.resolved[key];
        entry.kind = ResolvedOperand::Kind::VariableBits;
        entry.resolved = resolver != nullptr && resolver->ResolveVariableBits(id, entry.bits);
        break;
    }
    case ScriptOpcode::kPushConstant: {
        uint8_t type = stream.ReadU8();
        if (type == uint8_t(ConstantType::Int)) {
            // Int and long constants are stored under opcodes of their own, so the type byte need
            // not be kept; a string stays kPushConstant and its text sits in the side table.
            stored = ScriptOpcode::kPushIntConstant;
            operand = stream.ReadInt32BE();
        } else if (type == uint8_t(ConstantType::Long)) {
            stored = ScriptOpcode::kPushLongConstant;
            ResolvedOperand& entry = script.resolved[key];
            entry.kind = ResolvedOperand::Kind::LongConstant;
            entry.longValue = int64_t(stream.ReadU64());
        } else if (type == uint8_t(ConstantType::String)) {
            ResolvedOperand& entry = script.resolved[key];
            entry.kind = ResolvedOperand::Kind::StringConstant;
            stream.ReadString(entry.text);
        }
        break;
    }
    default:
        operand = ScriptOpTable::IsWide(opcode) ? stream.ReadInt32BE() : int32_t(stream.ReadU8());
        break;
    }
    // One check covers all reads above. A side-table entry made from a short read may remain here,
    // but Decode clears it through Reject.
    if (stream.HasError())
        return false;
    script.opcodes[size_t(index)] = stored;
    script.operands[size_t(index)] = operand;
    return true;
}

// Drops the partly filled tables; the name and the local and argument counts keep whatever was
// read.
ArchiveStatus Reject(Script& script)
{
    script.opcodes.clear();
    script.operands.clear();
    script.resolved.clear();
    script.switchTables.clear();
    return ArchiveStatus::NotFound;
}

} // namespace

ArchiveStatus ScriptDecoder::Decode(Script& script, const PacketBuffer& file, ScriptReferenceResolver* resolver)
{
    const uint8_t* data = file.Data();
    size_t n = file.Length();
    if (data == nullptr || n < kTrailerSize + 1)
        return Reject(script);
    // Big-endian by hand: the bytes 1 and 2 give 258.
    size_t switchLength = size_t(data[n - 2]) << 8 | data[n - 1];
    // The name needs at least its NUL before T.
    if (switchLength + kTrailerSize + 1 > n)
        return Reject(script);
    // With n = 40 and a switch length of 1, t is 21: the counts fill bytes 21 to 36, the switch
    // block is byte 37 and the length bytes 38 and 39. The check above keeps this subtraction from
    // wrapping below 1.
    size_t t = n - kTrailerSize - switchLength;

    PacketBuffer counts = PacketBuffer::View(data + t, kCountBlockSize);
    if (!DecodeCounts(script, counts))
        return Reject(script);
    PacketBuffer switches = PacketBuffer::View(data + t + kCountBlockSize, switchLength);
    if (!DecodeSwitchTables(script, switches))
        return Reject(script);

    // Everything before T: the name, then the instructions; no read may cross T.
    PacketBuffer stream = PacketBuffer::View(data, t);
    stream.ReadString(script.name);
    if (stream.HasError())
        return Reject(script);

    int32_t count = script.InstructionCount();
    int32_t index = 0;
    while (stream.Remaining() > 0) {
        // The index test comes first, since the arrays hold exactly count slots and a longer
        // stream would write past them.
        if (index >= count || !DecodeInstruction(script, stream, index, resolver))
            return Reject(script);
        ++index;
    }
    // A stream holding fewer instructions than its count would run zero-filled instructions.
    if (index != count)
        return Reject(script);
    return ArchiveStatus::Ready;
}

} // namespace hvn
