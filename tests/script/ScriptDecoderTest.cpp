/*
 * Checks that assembled scripts decode to the expected opcodes, operands, constants and switch
 * tables, and that damaged bytes are refused. Assemble turns source text into bytes, with a named
 * kind of damage if asked, and Decode fills a Script from them. The tests address instructions of
 * kEveryForm by fixed index, counting from PushIntLocal at 0, so adding or moving a line there
 * shifts their expectations.
 */
#include "script/ScriptDecoder.h"

#include "script/Script.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace hvn {
namespace {

using kiln_test::Assemble;
using kiln_test::Decode;

// A script that uses every operand form: locals, constants of each type, a switch table,
// variable references and a branch.
const char* const kEveryForm = R"(
.name "forms"
.locals int=2 object=1 long=1
.args int=1 object=1 long=0
top:
  PushIntLocal 1
  PushInt -7
  PushLong 0x123456789
  PushString "text"
  PushConstant none
  PushVar 2 17 alt
  PushVarBits 300
  Switch -1=top 5=end 5=top
  BranchIfFalse top
  21 7
end:
  Return
)";

TEST(ScriptDecoderTest, TheSmallestFileDecodesToItsOneInstruction)
{
    // Empty name, opcode 21 with operand byte 7, count 1, no tables, L = 1.
    const std::vector<uint8_t> bytes = { 0x00, 0x00, 0x15, 0x07, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x01 };
    // Compares the assembler with bytes written by hand, since the other tests take their input
    // from it.
    EXPECT_EQ(Assemble("21 7\n"), bytes);
    Script script;
    ASSERT_EQ(Decode(script, bytes), ArchiveStatus::Ready);
    ASSERT_EQ(script.InstructionCount(), 1);
    EXPECT_EQ(script.opcodes[0], 21);
    EXPECT_EQ(script.operands[0], 7);
    EXPECT_TRUE(script.name.IsEmpty());
    EXPECT_TRUE(script.switchTables.empty());
}

// The source's push instructions come out under other opcodes according to the constant's type,
// and what does not fit the int operand is kept in a resolved entry beside the instruction.
TEST(ScriptDecoderTest, TypedConstantsAreRewrittenAndReferencesRecorded)
{
    Script script;
    ASSERT_EQ(Decode(script, Assemble(kEveryForm)), ArchiveStatus::Ready);
    EXPECT_STREQ(script.name.CStr(), "forms");
    EXPECT_EQ(script.intLocalCount, 2);
    EXPECT_EQ(script.objectArgumentCount, 1);

    EXPECT_EQ(script.opcodes[1], 1716);
    EXPECT_EQ(script.operands[1], -7);
    // An int constant fits in the operand itself, so it has no resolved entry.
    EXPECT_EQ(script.Resolved(1), nullptr);

    EXPECT_EQ(script.opcodes[2], 687);
    ASSERT_NE(script.Resolved(2), nullptr);
    EXPECT_EQ(script.Resolved(2)->kind, ResolvedOperand::Kind::LongConstant);
    // The value needs 33 bits, so it can only be kept whole in the entry.
    EXPECT_EQ(script.Resolved(2)->longValue, 0x123456789LL);

    EXPECT_EQ(script.opcodes[3], 518);
    ASSERT_NE(script.Resolved(3), nullptr);
    EXPECT_STREQ(script.Resolved(3)->text.CStr(), "text");

    // The none constant has the same opcode as a string; the absent entry is what tells them
    // apart.
    EXPECT_EQ(script.opcodes[4], 518);
    EXPECT_EQ(script.Resolved(4), nullptr);

    // Variable operands keep the flag as operand; without a registry they stay unresolved.
    EXPECT_EQ(script.operands[5], 1);
    ASSERT_NE(script.Resolved(5), nullptr);
    EXPECT_EQ(script.Resolved(5)->kind, ResolvedOperand::Kind::Variable);
    EXPECT_FALSE(script.Resolved(5)->resolved);
    EXPECT_EQ(script.Resolved(6)->kind, ResolvedOperand::Kind::VariableBits);

    // The later entry of a repeated key wins.
    ASSERT_EQ(script.switchTables.size(), 1u);
    // Offsets count from the instruction after the switch. The switch is at 7 and top at 0, so the
    // offset is 0 - 7 - 1 = -8. Key 5 first names end, at 10, which would give 2, and then top,
    // which gives the -8 expected here.
    EXPECT_EQ(script.switchTables[0].at(-1), -8);
    EXPECT_EQ(script.switchTables[0].at(5), -8);
}

// Formats a decoded script the way the assembler's --dump does.
std::string DecoderDescribe(const Script& script)
{
    std::ostringstream out;
    out << "name " << script.name.CStr() << "\ncount " << script.InstructionCount() << "\nlocals "
        << script.intLocalCount << " " << script.objectLocalCount << " " << script.longLocalCount << "\nargs "
        << script.intArgumentCount << " " << script.objectArgumentCount << " " << script.longArgumentCount << "\n";
    for (size_t t = 0; t < script.switchTables.size(); ++t) {
        // Copying into an ordered map lists the keys in ascending order, whatever order the table
        // iterates in, so the text can be compared.
        std::map<int32_t, int32_t> sorted(script.switchTables[t].begin(), script.switchTables[t].end());
        out << "table " << t;
        for (auto [key, offset] : sorted)
            out << " " << key << "=" << offset;
        out << "\n";
    }
    for (int32_t pc = 0; pc < script.InstructionCount(); ++pc) {
        out << pc << " " << script.opcodes[size_t(pc)] << " " << script.operands[size_t(pc)];
        // Instructions without an entry print only their index, opcode and operand. Variables add
        // just a word for their kind, so the text does not depend on whether they were resolved.
        if (const ResolvedOperand* entry = script.Resolved(pc)) {
            switch (entry->kind) {
            case ResolvedOperand::Kind::LongConstant: out << " long=" << entry->longValue; break;
            case ResolvedOperand::Kind::StringConstant: out << " string=" << entry->text.CStr(); break;
            case ResolvedOperand::Kind::Variable: out << " var"; break;
            case ResolvedOperand::Kind::VariableBits: out << " bits"; break;
            case ResolvedOperand::Kind::None: break;
            }
        }
        out << "\n";
    }
    return out.str();
}

TEST(ScriptDecoderTest, TheAssemblersDumpAgreesWithTheDecoder)
{
    std::vector<uint8_t> bytes = Assemble(kEveryForm);
    Script script;
    ASSERT_EQ(Decode(script, bytes), ArchiveStatus::Ready);
    int code = 0;
    std::string dump = kiln_test::Dump(bytes, code);
    // A failed dump stops here with its exit code instead of appearing as a text mismatch.
    ASSERT_EQ(code, 0);
    EXPECT_EQ(dump, DecoderDescribe(script));
}

TEST(ScriptDecoderTest, MalformedFilesAreRejected)
{
    const char* const source = R"(
.name "bad"
.locals int=1
  PushInt 3
  Switch 3=end
  PushString "x"
end:
  Return
)";
    // The undamaged source must decode first, so that each rejection below comes from the damage
    // and not from the source.
    Script good;
    ASSERT_EQ(Decode(good, Assemble(source)), ArchiveStatus::Ready);

    const char* const kinds[] = {
        "length-outside", "name-no-nul", "operand-crosses", "string-crosses", "switch-short", "switch-long",
        "opcode-1798",    "count-negative", "count-high",   "count-low",      "count-more",   "args-over-locals",
    };
    for (const char* kind : kinds) {
        std::vector<uint8_t> bytes = Assemble(source, kind);
        // Empty bytes are rejected too, so a kind the assembler could not produce would otherwise
        // pass as a refusal.
        ASSERT_FALSE(bytes.empty()) << kind;
        Script script;
        EXPECT_EQ(Decode(script, bytes), ArchiveStatus::NotFound) << kind;
        // A refused file must leave no instructions behind in the script.
        EXPECT_TRUE(script.opcodes.empty()) << kind;
    }
}

TEST(ScriptDecoderTest, EveryCutOfAFileIsRejectedWithoutReadingOutside)
{
    // Each prefix is copied into a block of exactly its size, so the address sanitiser sees any
    // read past it.
    std::vector<uint8_t> bytes = Assemble(kEveryForm);
    // Runs from the empty prefix to the one missing only its last byte; the full length is left
    // out because it decodes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        Script script;
        EXPECT_EQ(Decode(script, cut), ArchiveStatus::NotFound) << n;
    }
}

} // namespace
} // namespace hvn
