/*
 * Checks the text opcodes of the script interpreter along two paths. Table-driven cases are
 * assembled as small scripts and run through a ScriptHarness, so operand handling and script
 * errors are seen as a script would see them. The Direct helper instead places texts and ints on a
 * fresh ScriptVMState and calls one handler from ScriptOpTable, which suits broken UTF-8 and texts
 * near the length cap. Expected values are literals or come from Python child processes; texts go
 * to Python as hex, so spaces and multi-byte characters cannot disturb the line-based exchange.
 */
#include "core/String.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptOps.h"
#include "script/ScriptStatus.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::RunCommand;
using kiln_test::ScratchPath;

// One script and what it leaves: the int stack (bottom first) and the texts on the object stack.
struct TextOpsCase {
    const char* name;
    // Has no Return of its own; TextOpsRunCases appends one to each source.
    const char* source;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
    // When true the run must end in ScriptError, and ints and texts are not compared.
    bool error = false;
};

// Copies the live part of the object stack, bottom first. Each entry is read with AsString without
// looking at its type, so it fits only scripts that leave nothing but texts there.
std::vector<std::string> Texts(const ScriptVMState& state)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < state.objectCount; ++i) {
        const String& s = state.objectStack[i].value.AsString();
        // The length comes from the Begin/End range and not from a terminator, so a zero byte
        // inside a text would show up in the comparison.
        out.emplace_back(s.Begin(), s.End());
    }
    return out;
}

// Assembles the whole table in one call, then runs each script in its own harness. The case index
// is the key that ties a source to its assembled script.
void TextOpsRunCases(const std::vector<TextOpsCase>& cases)
{
    std::map<uint32_t, std::string> sources;
    for (size_t i = 0; i < cases.size(); ++i)
        sources[uint32_t(i)] = std::string(cases[i].source) + "\nReturn\n";
    auto assembled = kiln_test::AssembleAll(sources);
    // The loop below looks scripts up by case index, so a short result has to stop the run here.
    ASSERT_EQ(assembled.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const TextOpsCase& c = cases[i];
        // A new harness per case keeps values left on the stacks by one script from reaching the
        // next.
        kiln_test::ScriptHarness h;
        h.files.files[1] = assembled[uint32_t(i)];
        const ScriptStatus* status = h.Run(1);
        if (c.error) {
            EXPECT_TRUE(h.Failed(status, ScriptStatusCode::ScriptError)) << c.name;
            continue;
        }
        // A script that does not finish ends the whole table, while a wrong result below only
        // marks its own case and the loop goes on.
        ASSERT_TRUE(h.Finished(status)) << c.name;
        // Only the first intCount entries are live, so the vector is cut there before comparing.
        std::vector<int32_t> ints(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
        EXPECT_EQ(ints, c.ints) << c.name;
        EXPECT_EQ(Texts(*h.state), c.texts) << c.name;
    }
}

// The rows pin down edge rules as well as plain results. Substring takes an inclusive start and an
// exclusive end: 2 and 4 on "abcdef" give "cd", an end of 100 is clamped to give "cdef", and a
// reversed pair or a negative start gives an empty text, not an error. Bases 1 and 40 fall back to
// 10. Character 65601 is cut to 16 bits, 65601 - 65536 = 65, and so lowers to 97, while 201 comes
// back unchanged.
TEST(ScriptOpsTextTest, TextOperationsThroughTheInterpreter)
{
    // 1266 concat, 1272/977 append numbers, 780 append char, 107 colour tag, 854 int to text,
    // 600 length, 1444 substring, 1281/934 index of, 87 compare, 116 edit distance, 1657 lower
    // text, 822/1601 char case, 1666 remove tags, 1130 escape tags, 329 select.
    std::vector<TextOpsCase> cases = {
        { "concat", "PushString \"ab\"\nPushString \"cd\"\n1266", {}, { "abcd" } },
        { "append int", "PushString \"n\"\nPushInt -5\n1272", {}, { "n-5" } },
        { "append unsigned", "PushString \"n\"\nPushInt -1\n977", {}, { "n4294967295" } },
        { "append char 0 is ?", "PushString \"x\"\nPushInt 0\n780", {}, { "x?" } },
        { "append char e-acute", "PushString \"x\"\nPushInt 233\n780", {}, { "x\xC3\xA9" } },
        { "append char euro", "PushString \"\"\nPushInt 0x20AC\n780", {}, { "\xE2\x82\xAC" } },
        { "append char above 16 bits", "PushString \"x\"\nPushInt 0x10000\n780", {}, { "x" } },
        { "append char -1 fails", "PushString \"x\"\nPushInt -1\n780", {}, {}, true },
        { "colour tag", "PushInt 0xff00\n107\nPushInt -1\n107", {}, { "<col=ff00>", "<col=ffffffff>" } },
        { "-255 in base 16", "PushInt -255\nPushInt 16\n854", {}, { "-FF" } },
        { "base 1 means 10", "PushInt -255\nPushInt 1\n854\nPushInt 35\nPushInt 40\n854", {}, { "-255", "35" } },
        { "zero in base 2", "PushInt 0\nPushInt 2\n854", {}, { "0" } },
        { "length in code points", "PushString \"a\"\nPushInt 233\n780\nPushInt 0x20AC\n780\n600", { 3 }, {} },
        { "substring 2..4", "PushString \"abcdef\"\nPushInt 2\nPushInt 4\n1444", {}, { "cd" } },
        { "substring 4..2", "PushString \"abcdef\"\nPushInt 4\nPushInt 2\n1444", {}, { "" } },
        { "substring 2..100", "PushString \"abcdef\"\nPushInt 2\nPushInt 100\n1444", {}, { "cdef" } },
        { "substring negative", "PushString \"abcdef\"\nPushInt -1\nPushInt 3\n1444", {}, { "" } },
        { "substring by code points", "PushString \"\"\nPushInt 233\n780\nPushInt 0x20AC\n780\nPushInt 98\n780\n"
                                      "PushInt 1\nPushInt 3\n1444", {}, { "\xE2\x82\xAC" "b" } },
        { "index of a in banana from 2", "PushString \"banana\"\nPushInt 97\nPushInt 2\n1281", { 3 }, {} },
        { "index of char from -1", "PushString \"banana\"\nPushInt 97\nPushInt -1\n1281", { -1 }, {} },
        { "index of char 0", "PushString \"banana\"\nPushInt 0\nPushInt 0\n1281", { -1 }, {} },
        { "index of text", "PushString \"hello world\"\nPushString \"o\"\nPushInt 5\n934", { 7 }, {} },
        { "index of text before start", "PushString \"hello world\"\nPushString \"o\"\nPushInt -3\n934", { 4 }, {} },
        { "index of text past the end", "PushString \"hello\"\nPushString \"o\"\nPushInt 100\n934", { -1 }, {} },
        { "index of text in code points", "PushString \"\"\nPushInt 0x20AC\n780\nPushInt 120\n780\nPushString \"x\"\n"
                                          "PushInt 0\n934", { 1 }, {} },
        { "compare shorter", "PushString \"ab\"\nPushString \"abc\"\n87", { -1 }, {} },
        { "compare longer", "PushString \"abc\"\nPushString \"ab\"\n87", { 1 }, {} },
        { "compare equal", "PushString \"abc\"\nPushString \"abc\"\n87", { 0 }, {} },
        { "kitten sitting", "PushString \"kitten\"\nPushString \"sitting\"\n116", { 3 }, {} },
        { "empty against abc", "PushString \"\"\nPushString \"abc\"\n116\nPushString \"abcd\"\nPushString \"\"\n116", { 3, 4 }, {} },
        { "lower text", "PushString \"HeLLo \"\nPushInt 201\n780\n1657", {}, { "hello \xC3\x89" } },
        { "lower char 65536 + 65", "PushInt 65601\n822\nPushInt 201\n822\nPushInt 97\n1601\nPushInt 233\n1601", { 97, 201, 65, 233 }, {} },
        { "remove tags", "PushString \"a<b>c\"\n1666\nPushString \"a<b\"\n1666\nPushString \"x>y<col=1>z</col>\"\n1666", {},
          { "ac", "a", "x>yz" } },
        { "escape tags", "PushString \"a<b>c\"\n1130", {}, { "a<lt>b<gt>c" } },
        { "select first", "PushString \"a\"\nPushString \"b\"\nPushInt 1\n329", {}, { "a" } },
        { "select second", "PushString \"a\"\nPushString \"b\"\nPushInt 2\n329", {}, { "b" } },
        { "concat without operands", "PushString \"a\"\n1266", {}, {}, true },
    };
    TextOpsRunCases(cases);
}

// For 121, 400 and 882 the negative inputs listed read as the value plus 256: -208 becomes 48, a
// digit. Values above 255 are not wrapped the same way, so 304 is no digit although its low byte
// is 48. Opcode 576 has no such wrap for -1, which gives 0 although 255 gives 1.
TEST(ScriptOpsTextTest, CharacterClasses)
{
    struct ClassCase {
        uint16_t opcode;
        int32_t c;
        int32_t result;
    };
    const ClassCase cases[] = {
        { 121, 48, 1 },      { 121, -208, 1 },    { 121, 255 + 49, 0 }, { 121, 65, 0 },     { 121, 254, 0 },
        { 400, 97, 1 },      { 400, -159, 1 },    { 400, 48, 0 },       { 400, 321, 0 },    { 400, 90, 1 },
        { 882, 57, 1 },      { 882, 122, 1 },     { 882, 32, 0 },       { 882, -200, 1 },
        { 576, 32, 1 },      { 576, 126, 1 },     { 576, 127, 0 },      { 576, 128, 1 },    { 576, 159, 1 },
        { 576, 160, 0 },     { 576, 255, 1 },     { 576, 256, 0 },      { 576, 0x20AC, 1 }, { 576, 0x0178, 1 },
        { 576, 0x2122, 1 },  { 576, 0x2015, 0 },  { 576, -1, 0 },
        { 719, 31, 0 },      { 719, 32, 1 },      { 719, 127, 0 },      { 719, 159, 0 },    { 719, 160, 1 },
        { 719, 0x20AC, 1 },  { 719, 0x2014, 1 },  { 719, 0x2022, 0 },   { 719, 0x0152, 1 },
    };
    std::map<uint32_t, std::string> sources;
    // Each script pushes one int, runs the opcode written as its plain number, and returns.
    for (size_t i = 0; i < std::size(cases); ++i)
        sources[uint32_t(i)] = "PushInt " + std::to_string(cases[i].c) + "\n" + std::to_string(cases[i].opcode) + "\nReturn\n";
    auto assembled = kiln_test::AssembleAll(sources);
    ASSERT_EQ(assembled.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        kiln_test::ScriptHarness h;
        h.files.files[1] = assembled[uint32_t(i)];
        ASSERT_TRUE(h.Finished(h.Run(1)));
        // The operand must be gone and exactly one result left, otherwise TopInt could be reading
        // something else.
        EXPECT_EQ(h.state->intCount, 1u);
        EXPECT_EQ(h.TopInt(), cases[i].result) << cases[i].opcode << " of " << cases[i].c;
    }
}

// Runs a handler on a fresh state holding the given texts (deepest first) and ints.
struct Direct {
    // Builds a one-instruction script and prepares the state for it. The opcode and operand lists
    // are filled before Prepare is given the record, with one operand per opcode.
    explicit Direct(uint16_t code) : opcode(code)
    {
        script->opcodes = { opcode };
        script->operands = { 0 };
        EXPECT_TRUE(state.Prepare(script));
        state.pc = 0;
    }
    // Calls chain, and their order is the stack order: the last text added is the one on top.
    Direct& Text(const std::string& text)
    {
        // Built from a pointer range, so the length is that of the std::string even if the text
        // holds a zero byte or malformed UTF-8.
        String s(text.data(), text.data() + text.size());
        *state.PushObjectSlot() = TypedValue::FromString(s);
        return *this;
    }
    Direct& Int(int32_t v)
    {
        EXPECT_TRUE(state.PushInt(v));
        return *this;
    }
    // The handler gets a null first argument, so this works only for opcodes that do their job
    // from the state alone. The opcode indexes the table directly.
    ScriptStatusCode Run() { return ScriptOpTable::Entries()[opcode].handler(nullptr, state)->code; }
    // Needs at least one object on the stack, since objectCount - 1 is not guarded; the tests
    // assert that Run gave Ok first.
    std::string TopText() const
    {
        const String& s = state.objectStack[state.objectCount - 1].value.AsString();
        return std::string(s.Begin(), s.End());
    }

    uint16_t opcode;
    ScriptRef script = MakeScriptRecord();
    ScriptVMState state;
};

// Encodes code points in one to three bytes. There is no four-byte form, so each code must be
// below 0x10000.
std::string Utf8(const std::vector<uint32_t>& codes)
{
    std::string out;
    for (uint32_t c : codes) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // For 0xE9 the top bits are 3 and the low six 0x29, giving C3 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // For 0x20AC the three groups are 2, 2 and 0x2C, giving E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Two lower-case digits per byte; an empty text gives an empty string, which the Python model in
// the edit distance test has to allow for.
std::string TextOpsHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Reading bytes as unsigned matters: where char is signed, 0xC3 would be negative and index
    // before the digit table.
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

TEST(ScriptOpsTextTest, EditDistanceMatchesAPythonModelOverCodePoints)
{
    // A fixed seed with plain remainders gives the same pairs on each run, as the generator's
    // output sequence is set by the C++ standard.
    std::mt19937 random(7);
    // Mixes one-, two- and three-byte characters, so a distance counted in bytes would differ from
    // one counted in code points. With only six letters, equal characters are frequent.
    const uint32_t alphabet[] = { 'a', 'b', 'c', 0xE9, 0x20AC, 0x4E2D };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string input;
    for (int i = 0; i < 60; ++i) {
        // Lengths run from 0 to 8, which lets empty texts into the pairs.
        std::vector<uint32_t> a(random() % 9);
        std::vector<uint32_t> b(random() % 9);
        for (uint32_t& c : a)
            c = alphabet[random() % std::size(alphabet)];
        for (uint32_t& c : b)
            c = alphabet[random() % std::size(alphabet)];
        pairs.emplace_back(Utf8(a), Utf8(b));
        input += TextOpsHex(pairs.back().first) + " " + TextOpsHex(pairs.back().second) + "\n";
    }
    // The model keeps a single row of the distance table and replaces it for each character of b.
    // Splitting a line drops empty words, hence the two padding words. If only the first text is
    // empty, the second moves into its place, which is harmless because the distance is the same
    // in both directions.
    const char* model = R"(import sys
def distance(a, b):
    row = list(range(len(a) + 1))
    for i, cb in enumerate(b, 1):
        new = [i]
        for k, ca in enumerate(a, 1):
            new.append(min(row[k] + 1, new[k - 1] + 1, row[k - 1] + (ca != cb)))
        row = new
    return row[-1]
for line in sys.stdin:
    words = line.split() + ['', '']
    a = bytes.fromhex(words[0]).decode('utf-8')
    b = bytes.fromhex(words[1]).decode('utf-8')
    print(distance(a, b))
)";
    std::vector<std::string> expected = kiln_test::RunPython(model, input);
    ASSERT_EQ(expected.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        Direct d(116);
        d.Text(pairs[i].first).Text(pairs[i].second);
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        // The state held no ints before the call, so the result sits in slot 0.
        EXPECT_EQ(std::to_string(d.state.intStack[0]), expected[i]) << i;
    }
}

// Each text is parsed back by Python's int with the same base and must give the original value.
// Python accepts letters of either case there, so capitals are checked separately in the loop.
TEST(ScriptOpsTextTest, IntToTextReadsBackInEveryBase)
{
    std::mt19937 random(3);
    // INT32_MIN is the value whose magnitude does not fit an int32_t, and base 36 is the largest
    // base, using every letter.
    std::vector<std::pair<int32_t, int32_t>> cases = { { INT32_MIN, 2 }, { INT32_MAX, 36 }, { -1, 16 }, { 0, 7 } };
    // The remainder is 0 to 34, so bases cover 2 to 36.
    for (int i = 0; i < 100; ++i)
        cases.emplace_back(int32_t(random()), int32_t(2 + random() % 35));
    std::string input;
    std::vector<std::string> texts;
    for (auto [value, base] : cases) {
        Direct d(854);
        d.Int(value).Int(base);
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        texts.push_back(d.TopText());
        // Letters are capitals.
        EXPECT_EQ(texts.back().find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << texts.back();
        input += texts.back() + " " + std::to_string(base) + "\n";
    }
    std::vector<std::string> values = kiln_test::RunPython("import sys\nfor line in sys.stdin:\n    t, b = line.split()\n    print(int(t, int(b)))\n", input);
    ASSERT_EQ(values.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(values[i], std::to_string(cases[i].first)) << texts[i] << " base " << cases[i].second;
}

TEST(ScriptOpsTextTest, FormEncodingMatchesTheReference)
{
    const std::vector<std::vector<uint32_t>> texts = {
        { 'a', ' ', 'b', '~', '*', '-', '.', '_', '+', '%', '/' },
        { 0xE9, 0x20AC, 0x4E2D, 0x2014, 0xA0, 0x7F },
        { 'Z', '0', '9', '&', '=', '?', 0x178 },
    };
    std::string input;
    for (const auto& t : texts)
        input += TextOpsHex(Utf8(t)) + "\n";
    std::string path = ScratchPath("form.hex");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the command reads it.
    std::ofstream(path) << input;
    int code = 0;
    std::string out = RunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/text_reference.py form-encode < " + path, code);
    // Removed before the exit code is asserted, so a failing reference does not leave the file
    // behind.
    std::remove(path.c_str());
    ASSERT_EQ(code, 0);
    std::istringstream lines(out);
    for (const auto& t : texts) {
        std::string expectedHex;
        // The reference must answer with one line per text in input order; a missing line stops
        // the test.
        ASSERT_TRUE(std::getline(lines, expectedHex));
        Direct d(1151);
        d.Text(Utf8(t));
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(TextOpsHex(d.TopText()), expectedHex) << d.TopText();
    }
}

TEST(ScriptOpsTextTest, InvalidUtf8ReadsAsTheDecoderSays)
{
    // A cut two-byte form at the end reads as one code point 0; a stray continuation byte as its
    // low seven bits.
    const std::string cut = std::string("ab") + char(0xC3);
    // 0x85 with its top bit dropped is 5, the character searched for below.
    const std::string stray = std::string("a") + char(0x85) + "b";
    {
        Direct d(600);
        d.Text(cut);
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(d.state.intStack[0], 3);
    }
    {
        Direct d(1281);
        // Operands are the text, the character and the start index; the stray byte is found at
        // index 1, right after "a".
        d.Text(stray).Int(5).Int(0);
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(d.state.intStack[0], 1);
    }
    {
        // Code point 0 from the cut form is dropped when the text is rebuilt.
        Direct d(1657);
        // The lead byte 0xE2 lacks its third byte and yields the dropped 0; 0x82 is then read by
        // itself as 2, which is why a 0x02 ends the result.
        d.Text(std::string("AB") + char(0xE2) + char(0x82));
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(d.TopText(), std::string("ab") + char(0x02));
    }
    {
        Direct d(1444);
        // Unlike the lower-casing above, substring keeps the original bytes, so the lone 0xC3
        // survives in the result.
        d.Text(cut).Int(1).Int(3);
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(d.TopText(), std::string("b") + char(0xC3));
    }
}

TEST(ScriptOpsTextTest, ADoublingLoopStopsAtTheTextCap)
{
    // The script has no exit of its own. Object local 0 holds the text and int local 0 counts the
    // doublings that were stored, so both show how far it got when the concat failed.
    kiln_test::ScriptHarness h;
    ASSERT_TRUE(h.Add(1, ".locals object=1 int=1\nPushString \"x\"\nPopObjectLocal 0\n"
                         "loop:\nPushObjectLocal 0\nPushObjectLocal 0\n1266\nPopObjectLocal 0\n"
                         "PushIntLocal 0\nPushInt 1\nAdd\nPopIntLocal 0\nJump loop\n"));
    EXPECT_TRUE(h.Failed(h.Run(1), ScriptStatusCode::ScriptError));
    ASSERT_EQ(h.reporter.texts.size(), 1u);
    // 2^16 bytes is the first length over the cap: the 16th doubling fails.
    EXPECT_EQ(h.state->intLocals[0], 15);
    EXPECT_EQ(h.state->objectLocals[0].value.AsString().Length(), 32768u);
}

TEST(ScriptOpsTextTest, BuiltTextsStopAtTheCap)
{
    // The longest text allowed; one more byte makes 65536 and must fail.
    const std::string big(65535, 'a');
    {
        Direct d(1272);
        d.Text(big).Int(1);
        EXPECT_EQ(d.Run(), ScriptStatusCode::ScriptError);
    }
    {
        Direct d(1266);
        // Adding an empty text keeps the length at exactly 65535, which shows the cap itself is
        // still accepted.
        d.Text(big).Text("");
        ASSERT_EQ(d.Run(), ScriptStatusCode::Ok);
        EXPECT_EQ(d.TopText().size(), 65535u);
    }
    {
        Direct d(1151);
        // Each '#' is encoded as three bytes, so 30000 of them would need 90000: the output is
        // limited even when the input is well under the cap.
        d.Text(std::string(30000, '#'));
        EXPECT_EQ(d.Run(), ScriptStatusCode::ScriptError);
    }
    {
        Direct d(1130);
        // Each '<' grows to the four bytes of "<lt>", making 80000.
        d.Text(std::string(20000, '<'));
        EXPECT_EQ(d.Run(), ScriptStatusCode::ScriptError);
    }
}

TEST(ScriptOpsTextTest, EditDistanceRefusesTextsOverTheBound)
{
    // 4097 x 4097 code points is just over 2^24 cells; 4096 x 4096 is the bound itself.
    const struct {
        // The product of both lengths is what counts, not either one: 60000 x 300 is 18,000,000
        // and over the bound of 16,777,216, while 60000 x 0 is accepted.
        size_t a;
        size_t b;
        ScriptStatusCode code;
    } cases[] = { { 4097, 4097, ScriptStatusCode::ScriptError }, { 60000, 300, ScriptStatusCode::ScriptError },
                  { 4096, 4096, ScriptStatusCode::Ok },          { 60000, 0, ScriptStatusCode::Ok } };
    for (const auto& c : cases) {
        Direct d(116);
        d.Text(std::string(c.a, 'a')).Text(std::string(c.b, 'b'));
        EXPECT_EQ(d.Run(), c.code) << c.a << " x " << c.b;
    }
}

} // namespace
} // namespace hvn
