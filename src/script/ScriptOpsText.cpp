/*
 * Carries out the script instructions on texts and single characters: joining, cutting, searching,
 * comparing, case mapping, escaping and classifying. An instruction pops its operands, reads texts
 * in place through ValueTextOf, builds its result in a separate String and pushes that last,
 * because a push may reuse the very slot an operand still refers to. PushTextValue is the common
 * exit for built texts and enforces the length cap. Positions and lengths exchanged with scripts
 * count code points, while the cap and the internal offsets count bytes, so the search and cut
 * instructions convert between the two.
 */
#include "script/ScriptOps.h"

#include "core/NumberBuffer.h"
#include "core/String.h"
#include "core/TextEncoding.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

// Edit distance refuses texts whose code-point counts multiply past this: one instruction must
// not outlast the run's instruction budget by millions of steps.
constexpr uint64_t kMaxEditDistanceCells = uint64_t(1) << 24;

// The static gives ValueTextOf something that outlives the call, since it returns a reference and
// a local String would dangle.
const String& EmptyResultText()
{
    static const String empty;
    return empty;
}

// The text of an object value; a value of another kind reads as the empty text.
const String& ValueTextOf(const TypedValue& value)
{
    return value.value.TypeId() == AnyValue::TypeIdString() ? value.value.AsString() : EmptyResultText();
}

// Pops n objects; v[0] is the deepest. The popped slots keep their values until the next push.
template <size_t N>
bool PopObjects(ScriptVMState& state, const TypedValue* (&v)[N])
{
    // Tested before the subtraction, which would wrap the unsigned count on a short stack. On
    // failure nothing has been popped.
    if (state.objectCount < N)
        return false;
    // Only the count moves; the slots are left alone, so the pointers stay readable. With 5
    // objects and N = 2 the count becomes 3, v[0] points at slot 3 and v[1] at slot 4.
    state.objectCount -= uint32_t(N);
    for (size_t i = 0; i < N; ++i)
        v[i] = &state.objectStack[state.objectCount + i];
    return true;
}

// Pushes a built text (its buffer is taken); a text over the cap is a script error.
const ScriptStatus* PushTextValue(ScriptVMState& state, String& text)
{
    // A text of exactly the cap still passes. Instructions that add only a few bytes rely on this
    // test instead of checking beforehand.
    if (text.Length() > kMaxScriptTextLength)
        return ScriptError::Raise();
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeString;
    slot->value.AdoptString(text);
    return ScriptStatuses::Ok();
}

// Appends a code point as UTF-8: nothing for 0 and for code points above 0xFFFF.
void AppendCodePoint(String& out, uint32_t c)
{
    // Three bytes are enough because code points above 0xFFFF are turned away below.
    char bytes[3];
    size_t n = 0;
    if (c == 0 || c > 0xFFFF)
        return;
    if (c < 0x80) {
        bytes[n++] = char(c);
    } else if (c < 0x800) {
        bytes[n++] = char(0xC0 | (c >> 6));
        bytes[n++] = char(0x80 | (c & 0x3F));
    } else {
        // For 0x20AC the three bytes are E2 (0xE0 | 2), 82 (0x80 | 2) and AC (0x80 | 0x2C).
        bytes[n++] = char(0xE0 | (c >> 12));
        bytes[n++] = char(0x80 | ((c >> 6) & 0x3F));
        bytes[n++] = char(0x80 | (c & 0x3F));
    }
    out.Append(bytes, bytes + n);
}

// Utf8DecodeNext moves position forward itself, so the loop header only counts.
size_t CodePointCount(const char* text, size_t length)
{
    size_t count = 0;
    for (size_t position = 0; position < length; ++count)
        Utf8DecodeNext(text, position, length);
    return count;
}

// The byte offset of code point index in the text; the length when the text ends first.
size_t ByteOffsetOf(const char* text, size_t length, int64_t index)
{
    // An index of zero or less skips the loop and gives offset 0.
    size_t position = 0;
    for (int64_t i = 0; i < index && position < length; ++i)
        Utf8DecodeNext(text, position, length);
    return position;
}

std::vector<uint32_t> CodePoints(const String& text)
{
    std::vector<uint32_t> out;
    // The byte length is an upper bound for the number of code points, so the vector does not have
    // to grow while it is filled.
    out.reserve(text.Length());
    for (size_t position = 0; position < text.Length();)
        out.push_back(Utf8DecodeNext(text.CStr(), position, text.Length()));
    return out;
}

// The C library's case mapping in the C locale, which touches only A-Z and a-z.
uint32_t LowerCase(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Lower and upper case letters lie 32 apart in ASCII: 'q' is 113 and becomes 81, 'Q'. Accented
// letters come back unchanged.
uint32_t UpperCase(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool IsAsciiDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A character test on a code: 1 when the code, taken as signed, is at most 254 and its low eight
// bits pass the test.
template <typename Test>
const ScriptStatus* CharacterClass(ScriptVMState& state, Test test)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The limit applies to the signed value but the test sees only the low byte. So 321 (256 + 65)
    // gives 0 although its low byte is 'A', while -191 passes the limit, has the low byte 65 and
    // counts as a letter.
    return PushIntResult(state, v[0] <= 254 && test(uint32_t(v[0]) & 0xFFu) ? 1 : 0);
}

// The code points Windows-1252 places in 0x80-0x9F.
constexpr uint16_t kCp1252HighCodePoints[] = {
    0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017D, 0x2018,
    0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x017E, 0x0178,
};

// Takes the bytes 128 to 159 as well as the code points they stand for in Windows-1252. The gaps
// at 127 and 160 are refused.
bool IsDisplayable(int32_t c)
{
    if ((c >= 32 && c <= 126) || (c >= 128 && c <= 159) || (c >= 161 && c <= 255))
        return true;
    // The table skips the unassigned bytes, so an index in it is not the byte minus 0x80; it
    // serves only as a set to search.
    return std::find(std::begin(kCp1252HighCodePoints), std::end(kCp1252HighCodePoints), c)
           != std::end(kCp1252HighCodePoints);
}

// Differs from IsDisplayable in both directions: 160 is accepted here, but 128 to 159 are not, and
// only five code points beyond 255 pass.
bool IsLatinText(int32_t c)
{
    return (c >= 32 && c <= 126) || (c >= 160 && c <= 255) || c == 0x20AC || c == 0x0152 || c == 0x0153
           || c == 0x0178 || c == 0x2014;
}

// The characters that form encoding leaves as they are. The space is not among them, because
// UrlEncode writes it as a plus sign.
bool FormSafe(uint32_t c)
{
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '*' || c == '-' || c == '.' || c == '_';
}

// Appends the decimal text of a 64-bit value to s, unless the result would pass the cap.
const ScriptStatus* PushWithNumber(ScriptVMState& state, const String& s, const char* digits)
{
    size_t n = std::strlen(digits);
    if (s.Length() + n > kMaxScriptTextLength)
        return ScriptError::Raise();
    // Built apart from s, which usually still refers to a popped stack slot that the push may
    // overwrite.
    String out;
    out.Reserve(s.Length() + n);
    out.Append(s);
    out.Append(digits, digits + n);
    return PushTextValue(state, out);
}

} // namespace

namespace ScriptOp {

const ScriptStatus* Concat(KilnApp*, ScriptVMState& state)
{
    const TypedValue* v[2];
    if (!PopObjects(state, v))
        return ScriptError::Raise();
    // The deeper operand, pushed first by the script, becomes the left part of the result.
    const String& a = ValueTextOf(*v[0]);
    const String& b = ValueTextOf(*v[1]);
    // Checked before allocating: a doubling loop stops at the cap instead of growing.
    if (a.Length() + b.Length() > kMaxScriptTextLength)
        return ScriptError::Raise();
    String out;
    out.Reserve(a.Length() + b.Length());
    out.Append(a);
    out.Append(b);
    return PushTextValue(state, out);
}

const ScriptStatus* AppendInt(KilnApp*, ScriptVMState& state)
{
    int32_t n[1];
    const TypedValue* s[1];
    // The number and the text come from separate stacks, so the order of the two pops does not
    // change which values are read.
    if (!PopInts(state, n) || !PopObjects(state, s))
        return ScriptError::Raise();
    // The longest case, -2147483648, needs 11 characters and a terminator, so 16 bytes are enough.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRId32, n[0]);
    return PushWithNumber(state, ValueTextOf(*s[0]), digits);
}

const ScriptStatus* AppendUnsigned(KilnApp*, ScriptVMState& state)
{
    int32_t n[1];
    const TypedValue* s[1];
    if (!PopInts(state, n) || !PopObjects(state, s))
        return ScriptError::Raise();
    char digits[16];
    // Prints the same 32 bits without a sign: -1 is appended as 4294967295.
    std::snprintf(digits, sizeof digits, "%" PRIu32, uint32_t(n[0]));
    return PushWithNumber(state, ValueTextOf(*s[0]), digits);
}

const ScriptStatus* AppendChar(KilnApp*, ScriptVMState& state)
{
    int32_t c[1];
    const TypedValue* s[1];
    // -1 is refused as a script error; other codes that can't be written are not.
    if (!PopInts(state, c) || !PopObjects(state, s) || c[0] == -1)
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    String out;
    // Three bytes is the most AppendCodePoint adds.
    out.Reserve(text.Length() + 3);
    out.Append(text);
    // Code 0 would append nothing, so it becomes a question mark. Codes above 0xFFFF, which
    // include the remaining negative ones once cast, leave the text unchanged.
    if (c[0] == 0)
        out.PushBack('?');
    else
        AppendCodePoint(out, uint32_t(c[0]));
    return PushTextValue(state, out);
}

const ScriptStatus* ColourTag(KilnApp*, ScriptVMState& state)
{
    int32_t rgb[1];
    if (!PopInts(state, rgb))
        return ScriptError::Raise();
    // The colour is written in hexadecimal without leading zeros, so 0x00FF00 appears as ff00 and
    // not as six digits.
    String out = String::CreateFormatted("<col=%x>", uint32_t(rgb[0]));
    return PushTextValue(state, out);
}

const ScriptStatus* IntToText(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    NumberBuffer buffer;
    size_t length = 0;
    const char* digits = buffer.FormatInt(v[0], v[1], &length);
    // Built from a pointer and a length, so no terminator is needed after the digits.
    String out(digits, digits + length);
    return PushTextValue(state, out);
}

const ScriptStatus* TextLength(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[1];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    // Counts code points, not bytes: an accented letter stored in two bytes counts once.
    return PushIntResult(state, int32_t(CodePointCount(text.CStr(), text.Length())));
}

const ScriptStatus* Substring(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    const TypedValue* s[1];
    if (!PopInts(state, v) || !PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    int32_t start = v[0];
    int32_t end = v[1];
    String out;
    // An empty or reversed range, or a negative bound, gives an empty text and not a script error.
    if (start >= 0 && end >= 0 && end > start && !text.IsEmpty()) {
        size_t first = ByteOffsetOf(text.CStr(), text.Length(), start);
        // The second offset is measured from the first, so the start of the text is not decoded
        // twice. For "héllo" from 1 to 3, first is 1 and two more code points take 3 bytes, so
        // last is 4 and the result is "él". Bounds past the end stop at the end.
        size_t last = first + ByteOffsetOf(text.CStr() + first, text.Length() - first, int64_t(end) - start);
        out.Assign(text.CStr() + first, text.CStr() + last);
    }
    return PushTextValue(state, out);
}

const ScriptStatus* IndexOfChar(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    const TypedValue* s[1];
    if (!PopInts(state, v) || !PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    int32_t c = v[0];
    int32_t start = v[1];
    // Codes of zero or less are answered as not found before any decoding.
    if (c <= 0 || start < 0 || text.IsEmpty())
        return PushIntResult(state, -1);
    int32_t index = 0;
    // Decoding begins at the first byte even for a later start, because the index of a code point
    // is known only by counting up to it. In "añb" the letter b has index 2, although its byte
    // offset is 3.
    for (size_t position = 0; position < text.Length(); ++index) {
        uint32_t code = Utf8DecodeNext(text.CStr(), position, text.Length());
        if (index >= start && code == uint32_t(c))
            return PushIntResult(state, index);
    }
    return PushIntResult(state, -1);
}

const ScriptStatus* IndexOfText(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    const TypedValue* s[2];
    if (!PopInts(state, v) || !PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    const String& part = ValueTextOf(*s[1]);
    // The script's start is a code point index and the search below needs a byte offset. A start
    // past the end becomes the text's length.
    size_t from = v[0] <= 0 ? 0 : ByteOffsetOf(text.CStr(), text.Length(), v[0]);
    const char* begin = text.CStr();
    const char* end = begin + text.Length();
    // Searching bytes is enough for well-formed UTF-8, where a match can't begin in the middle of
    // a character.
    const char* found = std::search(begin + from, end, part.CStr(), part.CStr() + part.Length());
    // std::search returns end both for no match and for an empty part searched from the very end;
    // the second case counts as found. An empty part in "abc" from 10 therefore gives 3.
    if (found == end && !(part.IsEmpty() && from == text.Length()))
        return PushIntResult(state, -1);
    // Turns the byte position back into a code point index, the unit the script passed in.
    return PushIntResult(state, int32_t(CodePointCount(begin, size_t(found - begin))));
}

const ScriptStatus* CompareText(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[2];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& a = ValueTextOf(*s[0]);
    const String& b = ValueTextOf(*s[1]);
    return PushIntResult(state, CompareCharRanges(a.Begin(), a.End(), b.Begin(), b.End()));
}

const ScriptStatus* EditDistance(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[2];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& textA = ValueTextOf(*s[0]);
    const String& textB = ValueTextOf(*s[1]);
    // A text has at most as many code points as bytes: refuse before decoding anything large.
    if (uint64_t(CodePointCount(textA.CStr(), textA.Length())) * CodePointCount(textB.CStr(), textB.Length())
        > kMaxEditDistanceCells)
        return ScriptError::Raise();
    // Decoded into arrays because the loops below read single code points by index, which UTF-8
    // bytes do not allow.
    std::vector<uint32_t> a = CodePoints(textA);
    std::vector<uint32_t> b = CodePoints(textB);
    size_t m = a.size();
    size_t n = b.size();
    // With one text empty, the distance is the length of the other: that many insertions.
    if (m == 0)
        return PushIntResult(state, int32_t(n));
    if (n == 0)
        return PushIntResult(state, int32_t(m));
    // Two rows replace the full table, because a cell depends only on its own row and the one
    // before. Memory then grows with the first text alone.
    std::vector<int32_t> previous(m + 1);
    std::vector<int32_t> current(m + 1);
    for (size_t k = 0; k <= m; ++k)
        previous[k] = int32_t(k);
    // After pass i, previous[k] is the distance between the first k code points of a and the first
    // i of b. For "cat" and "cut" the rows go 0 1 2 3, then 1 0 1 2, then 2 1 1 2, then 3 2 2 1,
    // and the answer is the last cell, 1.
    for (size_t i = 1; i <= n; ++i) {
        current[0] = int32_t(i);
        for (size_t k = 1; k <= m; ++k) {
            int32_t substitute = previous[k - 1] + (a[k - 1] != b[i - 1] ? 1 : 0);
            current[k] = std::min({ previous[k] + 1, current[k - 1] + 1, substitute });
        }
        // The finished row becomes previous, which is why the result is read from there after the
        // loop and not from current.
        previous.swap(current);
    }
    return PushIntResult(state, previous[m]);
}

const ScriptStatus* ToLowerText(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[1];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    String out;
    out.Reserve(text.Length());
    for (size_t position = 0; position < text.Length();) {
        // The mask keeps 16 bits, the range AppendCodePoint can write. Only A-Z change, so an
        // accented capital keeps its case.
        uint32_t c = Utf8DecodeNext(text.CStr(), position, text.Length()) & 0xFFFFu;
        AppendCodePoint(out, c <= 255 ? LowerCase(c) : c);
    }
    return PushTextValue(state, out);
}

const ScriptStatus* ToLowerChar(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // Only the low 16 bits take part, so the result is never negative: 0x10041 is read as 0x41 and
    // gives 0x61.
    uint32_t c = uint32_t(v[0]) & 0xFFFFu;
    return PushIntResult(state, int32_t(c <= 255 ? LowerCase(c) : c));
}

const ScriptStatus* ToUpperChar(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    uint32_t c = uint32_t(v[0]) & 0xFFFFu;
    return PushIntResult(state, int32_t(c <= 255 ? UpperCase(c) : c));
}

const ScriptStatus* UrlEncode(KilnApp*, ScriptVMState& state)
{
    static const char kHex[] = "0123456789ABCDEF";
    const TypedValue* s[1];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    String out;
    for (size_t position = 0; position < text.Length();) {
        // Each input byte gives at most three output bytes: stop at the cap, not after it.
        if (out.Length() > kMaxScriptTextLength)
            return ScriptError::Raise();
        uint32_t c = Utf8DecodeNext(text.CStr(), position, text.Length());
        if (FormSafe(c)) {
            out.PushBack(char(c));
        } else if (c == ' ') {
            out.PushBack('+');
        } else {
            // Escapes the character as one Windows-1252 byte, not as its UTF-8 bytes: é becomes
            // %E9 and not %C3%A9.
            uint8_t byte = CodePointToCp1252(c);
            const char escaped[3] = { '%', kHex[byte >> 4], kHex[byte & 15] };
            out.Append(escaped, escaped + 3);
        }
    }
    // The test in the loop runs before each character, so the last one can still carry the text
    // past the cap; the push makes the final check.
    return PushTextValue(state, out);
}

const ScriptStatus* RemoveTags(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[1];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    String out;
    out.Reserve(text.Length());
    bool inTag = false;
    for (size_t i = 0; i < text.Length(); ++i) {
        // Walking bytes is enough, since both brackets are ASCII and can't occur inside a
        // multi-byte UTF-8 sequence.
        char c = text[i];
        if (inTag) {
            // Only a closing bracket ends a tag, so an opening one that is never closed drops the
            // rest of the text: "a<b" gives "a". A closing bracket outside a tag is kept.
            inTag = c != '>';
        } else if (c == '<') {
            inTag = true;
        } else {
            out.PushBack(c);
        }
    }
    return PushTextValue(state, out);
}

const ScriptStatus* EscapeTags(KilnApp*, ScriptVMState& state)
{
    const TypedValue* s[1];
    if (!PopObjects(state, s))
        return ScriptError::Raise();
    const String& text = ValueTextOf(*s[0]);
    String out;
    for (size_t position = 0; position < text.Length();) {
        if (out.Length() > kMaxScriptTextLength)
            return ScriptError::Raise();
        uint32_t c = Utf8DecodeNext(text.CStr(), position, text.Length());
        // Each bracket grows from one byte to four, which is why the cap is tested inside the
        // loop. The replacements are themselves bracketed, so RemoveTags run afterwards would take
        // them out again.
        if (c == '<')
            out.Append("<lt>");
        else if (c == '>')
            out.Append("<gt>");
        else
            AppendCodePoint(out, c);
    }
    return PushTextValue(state, out);
}

// Goes through CharacterClass, so the rule for codes above 254 and for negative ones holds here
// and in the two tests that follow.
const ScriptStatus* IsDigit(KilnApp*, ScriptVMState& state) { return CharacterClass(state, IsAsciiDigit); }
const ScriptStatus* IsLetter(KilnApp*, ScriptVMState& state) { return CharacterClass(state, IsAsciiLetter); }

const ScriptStatus* IsLetterOrDigit(KilnApp*, ScriptVMState& state)
{
    return CharacterClass(state, [](uint32_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
}

const ScriptStatus* IsDisplayableChar(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    // The whole code is tested, without the mask of CharacterClass, so that code points such as
    // 0x20AC can pass.
    return PushIntResult(state, IsDisplayable(v[0]) ? 1 : 0);
}

const ScriptStatus* IsLatinTextChar(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, IsLatinText(v[0]) ? 1 : 0);
}

const ScriptStatus* SelectObject(KilnApp*, ScriptVMState& state)
{
    int32_t choice[1];
    if (!PopInts(state, choice) || state.objectCount < 2)
        return ScriptError::Raise();
    // a stays where it is; b takes its place when it is the one chosen.
    state.objectCount -= 1;
    TypedValue& a = state.objectStack[state.objectCount - 1];
    // b now sits just above the lowered top. Its slot still holds the value, because nothing is
    // pushed before the copy below.
    TypedValue& b = state.objectStack[state.objectCount];
    // Only 1 keeps the deeper object; 0 and every other number choose the upper one. The type has
    // to move together with the value.
    if (choice[0] != 1) {
        a.baseType = b.baseType;
        a.value.Assign(b.value);
    }
    return ScriptStatuses::Ok();
}

} // namespace ScriptOp

} // namespace hvn
