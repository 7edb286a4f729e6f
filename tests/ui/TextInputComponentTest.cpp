// Text inputs: the key table, the filter modes and amounts, the clipboard, replacing the text,
// Tab between inputs, the mouse and the wheel, and focus when an input goes away.

#include "ManagerTestSupport.h"
#include "TextInputTestSupport.h"

#include "core/HeapShared.h"
#include "core/TextEncoding.h"
#include "ui/Containers.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/TextInputComponent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace hvn;
using namespace kiln_test;

namespace {

// These masks are single arguments to Key or are combined with |, as in kCtrl | kShift.
constexpr uint32_t kShift = TextInputComponent::kModifierShift;
constexpr uint32_t kAlt = TextInputComponent::kModifierAlt;
constexpr uint32_t kCtrl = TextInputComponent::kModifierCtrl;

// Multi-line texts are typed: SetText and paste refuse a newline like any control code.
void TypeLines(TextInputComponent& input, const char* text)
{
    // The length is in bytes, and Utf8DecodeNext moves the offset past one whole character per
    // call. "€" is three bytes but one InsertCharacter call, so the caret and anchor positions in
    // the tables count characters, not bytes.
    const size_t length = std::strlen(text);
    size_t offset = 0;
    while (offset < length) {
        const uint32_t codePoint = Utf8DecodeNext(text, offset, length);
        // The second argument is true just for a newline, which lets it through where other
        // control codes are still refused.
        input.InsertCharacter(codePoint, codePoint == '\n');
    }
}

// Members are destroyed in reverse order, so the store goes before the services and records it
// points to. Tests declare their inputs after the fixture, so an input's destructor can still
// reach the services.
struct InputFixture {
    InputFixture() : store(&records, MakeRecordComponent) { store.SetServices(&services); }

    SharedPtr<TextInputComponent> Make(uint8_t filter = 0, uint8_t mask = 0, uint16_t length = 0, uint8_t lines = 1)
    {
        SharedPtr<TextInputComponent> input = MakeHeapShared<TextInputComponent>(&store, 0);
        // The id has to match the one TestServices answers to, otherwise FaceOfFont returns an
        // empty pointer and the input has no metrics.
        input->text.fontId = services.fontId;
        input->text.maximumLines = lines;
        input->computedWidth = 200;
        input->computedHeight = lines > 1 ? 40 : 20;
        // Configure takes the mask before the filter, the reverse of this method's own parameter
        // order.
        input->Configure(mask, filter, length);
        // The first update gives the input its font.
        input->Update(0, 0, false, false, false, 0);
        return input;
    }
    // Focuses the input with its text, then puts caret and anchor where the case wants them.
    void Prepare(TextInputComponent& input, const char* text, size_t anchor, size_t caret)
    {
        // Clear also gives up the focus, so it has to come before SetKeyboardFocus. Typing moves
        // the caret and can set changed and eventState, so those fields are written last and a
        // case sees just the effects of its own events.
        input.Clear();
        TypeLines(input, text);
        services.SetKeyboardFocus(&input);
        input.anchor = anchor;
        input.caret = caret;
        input.changed = 0;
        input.eventState = 0;
    }

    InterfaceRecordTable records;
    TestServices services;
    InterfaceStore store;
};

// Returns a std::string so that comparisons with the tables' literals compare contents. Characters
// stored as single codes come back as UTF-8: the code 0x80 reads as the three bytes of "€".
std::string TextOf(const TextInputComponent& input)
{
    return input.CurrentText().CStr();
}

TEST(TextInputComponent, KeyTable)
{
    // Equal anchor and caret mean no selection; an anchor above the caret is a selection made
    // leftwards. The expected error is compared with eventState, and lastConsumed with the result
    // of the final event alone.
    struct Case {
        const char* name;
        const char* text;
        size_t anchor;
        size_t caret;
        uint8_t lines;
        uint16_t length;
        std::vector<KeyEvent> events;
        const char* expected;
        size_t expectAnchor;
        size_t expectCaret;
        uint8_t expectError;
        bool lastConsumed;
    };
    // Some rows show an order of steps. Typing over "abc" at limit 3 works because the selection
    // is erased before the limit is checked. Backspace at 0 erases nothing yet still swallows the
    // next character, so 'x' is lost and 'y' gives "yabc". Left with anchor 1 and caret 3 ends at
    // 2, not at the selection's start. Enter swallows the 'x' that follows it, and 'c' lands on
    // the new line.
    const std::vector<Case> cases = {
        { "typed at the caret",          "ac",   1, 1, 1, 0, { Typed('b') },                         "abc",   2, 2, 0, true },
        { "full input refuses",          "abc",  3, 3, 1, 3, { Typed('d') },                         "abc",   3, 3, 1, true },
        { "typing over a full selection", "abc", 0, 3, 1, 3, { Typed('d') },                         "d",     1, 1, 0, true },
        { "Backspace erases before",     "abc",  2, 2, 1, 0, { Key(85) },                            "ac",    1, 1, 0, true },
        { "Backspace erases selection",  "abcd", 3, 1, 1, 0, { Key(85) },                            "ad",    1, 1, 0, true },
        { "Backspace at 0 swallows",     "abc",  0, 0, 1, 0, { Key(85), Typed('x'), Typed('y') },    "yabc",  1, 1, 0, true },
        { "Delete at the caret",         "abc",  1, 1, 1, 0, { Key(101) },                           "ac",    1, 1, 0, true },
        { "Delete at the end",           "abc",  3, 3, 1, 0, { Key(101), Typed('x') },               "abcx",  4, 4, 0, true },
        { "Left collapses at caret - 1", "abcd", 1, 3, 1, 0, { Key(96) },                            "abcd",  2, 2, 0, true },
        { "Shift+Left extends",          "abcd", 3, 3, 1, 0, { Key(96, kShift) },                    "abcd",  3, 2, 0, true },
        { "Right at the end",            "ab",   2, 2, 1, 0, { Key(97) },                            "ab",    2, 2, 0, true },
        { "Shift+Home selects to start", "abcd", 1, 3, 1, 0, { Key(102, kShift) },                   "abcd",  3, 0, 0, true },
        { "End collapses at the end",    "abcd", 0, 1, 1, 0, { Key(103) },                           "abcd",  4, 4, 0, true },
        { "Ctrl+A selects, swallows",    "abc",  1, 1, 1, 0, { Key(48, kCtrl), Typed('a') },         "abc",   0, 3, 0, true },
        { "A with Ctrl+Shift is nothing", "abc", 1, 1, 1, 0, { Key(48, kCtrl | kShift) },            "abc",   1, 1, 0, true },
        { "Ctrl+X cuts",                 "abcd", 1, 3, 1, 0, { Key(65, kCtrl) },                     "ad",    1, 1, 0, true },
        { "Escape ends, not consumed",   "abc",  1, 1, 1, 0, { Key(13) },                            "abc",   0, 0, 0, false },
        { "Enter one line ends",         "abc",  1, 1, 1, 0, { Key(84) },                            "abc",   0, 0, 0, false },
        { "Enter adds a line",           "ab",   2, 2, 3, 0, { Key(84), Typed('x'), Typed('c') },    "ab\nc", 4, 4, 0, true },
        { "Enter at the line limit",     "a\nb", 3, 3, 2, 0, { Key(84) },                            "a\nb",  3, 3, 1, true },
        { "Up to the line above",        "ab\ncd", 5, 5, 3, 0, { Key(98) },                          "ab\ncd", 2, 2, 0, true },
        { "other keys are consumed",     "ab",   1, 1, 1, 0, { Key(20) },                            "ab",    1, 1, 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps focus, clipboard and a pending swallow from leaking
        // into the next one.
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(0, 0, c.length, c.lines);
        f.Prepare(*input, c.text, c.anchor, c.caret);
        bool consumed = false;
        // Each result overwrites the one before, so a row checks whether its last event was
        // consumed.
        for (const KeyEvent& event : c.events)
            consumed = input->HandleKeyEvent(event);
        EXPECT_EQ(TextOf(*input), c.expected);
        EXPECT_EQ(input->anchor, c.expectAnchor);
        EXPECT_EQ(input->caret, c.expectCaret);
        EXPECT_EQ(input->eventState, c.expectError);
        EXPECT_EQ(consumed, c.lastConsumed);
    }
}

// Ending the input returns false, so the key stays available to the caller, while the input itself
// is already unfocused and marked.
TEST(TextInputComponent, EscapeDropsFocusAndMarksTheInputCommitted)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make();
    f.Prepare(*input, "abc", 3, 3);
    EXPECT_FALSE(input->HandleKeyEvent(Key(13)));
    EXPECT_EQ(f.services.Holder(), nullptr);
    EXPECT_EQ(input->focused, 0);
    EXPECT_EQ(input->changed, 1);
    EXPECT_EQ(input->immediate, 1);
    // Both marks last until the next Tick, which clears them; a reader has to look before that.
    input->Tick();
    EXPECT_EQ(input->changed, 0);
    EXPECT_EQ(input->immediate, 0);
}

TEST(TextInputComponent, FiltersAndStoredCodes)
{
    // A storedCode of 0 means nothing was stored, and the check of the buffer is skipped for that
    // row.
    struct Case {
        const char* name;
        uint8_t filter;
        uint32_t typed;
        const char* expected;
        uint32_t storedCode;
        uint8_t expectError;
    };
    // A refusal and a substitution differ: the refused 'a' leaves the text empty and sets the
    // error, while 'ł' is accepted as '?' without one. The euro sign shows that the stored code,
    // 0x80, need not equal the typed code point, 0x20AC.
    const std::vector<Case> cases = {
        { "digits refuse a letter",       2, 'a',    "",             0,    1 },
        { "digits take a digit",          2, '7',    "7",            '7',  0 },
        { "letters and digits refuse é",  1, 0xE9,   "",             0,    1 },
        { "letters and digits take 7",    1, '7',    "7",            '7',  0 },
        { "any: ł has no code, stored ?", 0, 0x142,  "?",            '?',  0 },
        { "any: € stored as 0x80",        0, 0x20AC, "\xE2\x82\xAC", 0x80, 0 },
        { "any: é kept",                  0, 0xE9,   "\xC3\xA9",     0xE9, 0 },
        { "control codes are refused",    0, 7,      "",             0,    1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(c.filter);
        f.Prepare(*input, "", 0, 0);
        // A refused character is consumed too, so it does not fall through to whatever handles
        // keys after the input.
        EXPECT_TRUE(input->HandleKeyEvent(Typed(c.typed)));
        EXPECT_EQ(TextOf(*input), c.expected);
        EXPECT_EQ(input->eventState, c.expectError);
        // A refused character still marks the input changed, so its hook reports the refusal.
        EXPECT_EQ(input->changed, 1);
        if (c.storedCode != 0) {
            // ASSERT rather than EXPECT, because Entry(0) must not be read from an empty buffer. A
            // failure here ends the whole test, not just the row.
            ASSERT_EQ(input->Count(), 1u);
            EXPECT_EQ(input->buffer.Entry(0).code, c.storedCode);
        }
    }
}

TEST(TextInputComponent, AmountsTypedWithSuffix)
{
    struct Case {
        const char* name;
        std::vector<KeyEvent> events;
        const char* expected;
        size_t expectCaret;
        uint8_t expectError;
        std::optional<int32_t> value;
    };
    // The suffix goes to the end while the caret stays before it, so '1', 'k', '2' gives "12K".
    // End moves the caret past the K, where a digit is refused. 2147M is 2,147,000,000 and fits
    // below 2,147,483,647; 2148M does not, so its text stays but it has an error and no value.
    const std::vector<Case> cases = {
        { "k appends K, caret stays",   { Typed('1'), Typed('2'), Typed('k') },                  "12K",   2, 0, 12000 },
        { "m replaces a trailing K",    { Typed('1'), Typed('k'), Typed('m') },                  "1M",    1, 0, 1000000 },
        { "digit after the suffix",     { Typed('1'), Typed('2'), Typed('k'), Key(103), Typed('5') }, "12K", 3, 1, 12000 },
        { "digit before the suffix",    { Typed('1'), Typed('k'), Typed('2') },                  "12K",   2, 0, 12000 },
        { "2147M is the largest M",     { Typed('2'), Typed('1'), Typed('4'), Typed('7'), Typed('M') }, "2147M", 4, 0, 2147000000 },
        { "2148M has no value",         { Typed('2'), Typed('1'), Typed('4'), Typed('8'), Typed('M') }, "2148M", 4, 1, std::nullopt },
        { "letters are refused",        { Typed('4'), Typed('x') },                              "4",     1, 1, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(3);
        f.Prepare(*input, "", 0, 0);
        for (const KeyEvent& event : c.events)
            (void)input->HandleKeyEvent(event);
        EXPECT_EQ(TextOf(*input), c.expected);
        EXPECT_EQ(input->caret, c.expectCaret);
        EXPECT_EQ(input->eventState, c.expectError);
        // Comparing optionals tells "no value" apart from a value of 0.
        EXPECT_EQ(input->GetNumericValue(), c.value);
    }
}

// The value that goes to the server is only ever an amount the player could mean: nothing that
// wraps round 32 bits, before or after the multiplier.
TEST(TextInputComponent, AmountsOutsideTheRangeHaveNoValue)
{
    // The same text can be judged under filter 2, digits alone, or filter 3, digits with a suffix.
    struct Case {
        const char* text;
        uint8_t filter;
        std::optional<int32_t> value;
    };
    // The limits are tried on both sides of the multiplier. 2147483K is 2,147,483,000 and fits,
    // 2147484K is just too large. 4294967297 is 2^32 + 1, which would wrap to 1 and turn into a
    // plausible 1000 with its K; 4294967296 would wrap to 0. An empty digits input counts as 0,
    // not as missing.
    const std::vector<Case> cases = {
        { "12K",         3, 12000 },      { "2147M",      3, 2147000000 }, { "2147483K", 3, 2147483000 },
        { "2147484K",    3, std::nullopt }, { "4294967297K", 3, std::nullopt }, { "3000000000", 3, std::nullopt },
        { "2147483647",  2, 2147483647 }, { "2147483648", 2, std::nullopt }, { "4294967296", 2, std::nullopt },
        { "",            2, 0 },          { "0",          3, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(c.filter);
        // SetText replaces the text without needing focus, and nothing resets eventState
        // afterwards, so the error read below comes from this call.
        input->SetText(String(c.text));
        EXPECT_EQ(TextOf(*input), c.text[0] == '\0' && c.filter == 3 ? "0" : c.text);
        EXPECT_EQ(input->GetNumericValue(), c.value);
        // With filter 3 a missing value must also show as an error. Rows with filter 2 check the
        // value alone.
        if (c.filter == 3) {
            EXPECT_EQ(input->eventState, c.value ? 0 : 1);
        }
    }
    InputFixture f;
    // Filter 0 has no numeric value even when its text is all digits.
    SharedPtr<TextInputComponent> plain = f.Make(0);
    plain->SetText(String("12"));
    EXPECT_EQ(plain->GetNumericValue(), std::nullopt);
}

TEST(TextInputComponent, AmountsAreTidiedWhenTheFocusGoes)
{
    // The typed text is sent as character events, and the expected text is read after the focus
    // has gone.
    struct Case {
        const char* typed;
        const char* placeholder;
        const char* expected;
    };
    // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0". A bare suffix
    // gets a zero in front, giving "0K". Empty text becomes "0" unless there is a placeholder,
    // which a filled-in zero would hide.
    const std::vector<Case> cases = {
        { "007", "",      "7" },  { "000", "", "0" }, { "00k", "", "0K" }, { "k", "", "0K" },
        { "",    "",      "0" },  { "",    "amount", "" }, { "5", "", "5" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(3);
        input->placeholder = String(c.placeholder);
        f.services.SetKeyboardFocus(input.Get());
        // The cast to uint8_t keeps a char of 0x80 or above from turning into a huge code point
        // through sign extension.
        for (const char* p = c.typed; *p != '\0'; ++p)
            (void)input->HandleKeyEvent(Typed(uint8_t(*p)));
        // Losing the focus does the tidying, through OnFocusLost, and also returns the caret to 0.
        f.services.ClearKeyboardFocus();
        EXPECT_EQ(TextOf(*input), c.expected);
        EXPECT_EQ(input->caret, 0u);
    }
}

TEST(TextInputComponent, Clipboard)
{
    // The clipboard is checked after the key, and the text twice: after the key and again after a
    // typed 'v'.
    struct Case {
        const char* name;
        uint8_t mask;
        const char* text;
        size_t anchor;
        size_t caret;
        KeyEvent key;
        const char* clipboardBefore;
        const char* clipboardAfter;
        const char* textAfter;
        // Shortcuts swallow the character event their key also produced; other keys do not.
        const char* afterTyping;
    };
    // "€" is split from the following "b" because b is a hex digit and would join the escape \xAC.
    // A selection of 0 to 2 there covers 'a' and the euro sign. Copying without a selection
    // empties the clipboard, but a masked input leaves "old" in place. A key that does nothing
    // swallows nothing: after Ctrl+Shift+C the 'v' replaces the selected "abc".
    const std::vector<Case> cases = {
        { "copy a selection",            0, "a\xE2\x82\xAC" "b", 0, 2, Key(66, kCtrl), "old", "a\xE2\x82\xAC", "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC" "b" },
        { "copy nothing empties",        0, "abc",  1, 1, Key(66, kCtrl),          "old", "",    "abc", "abc" },
        { "Ctrl+Shift+C does nothing",   0, "abc",  0, 3, Key(66, kCtrl | kShift), "old", "old", "abc", "v" },
        { "cut",                         0, "abcd", 1, 3, Key(65, kCtrl),          "old", "bc",  "ad", "ad" },
        { "masked copies nothing",       2, "pass", 0, 4, Key(66, kCtrl),          "old", "old", "pass", "pass" },
        { "masked cuts nothing",         1, "pass", 0, 4, Key(65, kCtrl),          "old", "old", "pass", "pass" },
        { "paste over a selection",      0, "abcd", 1, 3, Key(67, kCtrl),          "xy",  "xy",  "axyd", "axyd" },
        { "Ctrl+Alt+V does nothing",     0, "ab",   1, 1, Key(67, kCtrl | kAlt),   "xy",  "xy",  "ab", "avb" },
        { "masked inputs still paste",   2, "ab",   2, 2, Key(67, kCtrl),          "cd",  "cd",  "abcd", "abcd" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(0, c.mask);
        f.Prepare(*input, c.text, c.anchor, c.caret);
        f.services.clipboard.text = c.clipboardBefore;
        EXPECT_TRUE(input->HandleKeyEvent(c.key));
        EXPECT_EQ(f.services.clipboard.text, c.clipboardAfter);
        EXPECT_EQ(TextOf(*input), c.textAfter);
        // The 'v' is consumed whether it is inserted or swallowed, so only the text shows which
        // happened.
        EXPECT_TRUE(input->HandleKeyEvent(Typed('v')));
        EXPECT_EQ(TextOf(*input), c.afterTyping);
    }
}

// What was pasted before the stop is kept rather than rolled back, and the error tells that
// something was left out.
TEST(TextInputComponent, PasteStopsAtTheFirstRefusedCharacterOrTheLimit)
{
    struct Case {
        uint8_t filter;
        uint16_t length;
        const char* pasted;
        const char* expected;
        uint8_t error;
    };
    // "12a34" ends at the 'a', so the later digits are not picked up. "12k" shows that pasted
    // characters go through the same suffix rule as typed ones.
    const std::vector<Case> cases = {
        { 2, 0, "12a34", "12",   1 },
        { 0, 4, "abcdef", "abcd", 1 },
        { 0, 0, "abc",    "abc",  0 },
        { 3, 0, "12k",    "12K",  0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pasted);
        InputFixture f;
        SharedPtr<TextInputComponent> input = f.Make(c.filter, 0, c.length);
        f.Prepare(*input, "", 0, 0);
        f.services.clipboard.text = c.pasted;
        (void)input->HandleKeyEvent(Key(67, kCtrl));
        EXPECT_EQ(TextOf(*input), c.expected);
        EXPECT_EQ(input->eventState, c.error);
    }
}

TEST(TextInputComponent, SetTextAndClear)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make(2);
    input->SetText(String("123"));
    EXPECT_EQ(input->changed, 1);
    // Tick clears the mark from the first SetText, so the next check can tell whether the second
    // one set it again.
    input->Tick();
    input->SetText(String("123"));
    EXPECT_EQ(input->changed, 0) << "the same text changes nothing";
    // SetText follows the paste rule: it keeps "45", drops everything from the 'x' on and sets the
    // error.
    input->SetText(String("45x67"));
    EXPECT_EQ(TextOf(*input), "45");
    EXPECT_EQ(input->eventState, 1);

    f.services.SetKeyboardFocus(input.Get());
    // Clear empties the text and drops the focus as well, so a caller that wants to go on typing
    // has to focus the input again.
    input->Clear();
    EXPECT_EQ(TextOf(*input), "");
    EXPECT_EQ(input->focused, 0);
    EXPECT_EQ(f.services.Holder(), nullptr);

    // The maximum length is clamped on every path.
    const std::vector<std::pair<uint16_t, uint16_t>> lengths = { { 0, 255 }, { 2499, 2499 }, { 2500, 2500 }, { 3000, 2500 } };
    // 0 selects the default of 255, 2500 is the largest length kept, and 3000 comes down to it.
    for (const auto& [given, kept] : lengths) {
        input->Configure(0, 0, given);
        EXPECT_EQ(input->maximumLength, kept) << given;
    }
}

TEST(TextInputComponent, ArrowKeysPassUnlessAltIsHeld)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make();
    // With this style Left returns false and leaves the caret at 2, while Alt+Left moves it to 1.
    // Home needs no Alt.
    input->inputStyle = 1;
    f.Prepare(*input, "abc", 2, 2);
    EXPECT_FALSE(input->HandleKeyEvent(Key(96)));
    EXPECT_EQ(input->caret, 2u);
    EXPECT_TRUE(input->HandleKeyEvent(Key(96, kAlt)));
    EXPECT_EQ(input->caret, 1u);
    EXPECT_TRUE(input->HandleKeyEvent(Key(102)));
    EXPECT_EQ(input->caret, 0u) << "only the arrows pass";
}

// A container (0) holding a rectangle (1), two inputs (2, 3) and, for the wrap, an input (4)
// reached from the end of the list.
TEST(TextInputComponent, TabMovesTheFocusToTheNextInput)
{
    ManagerFixture m;
    TestServices services;
    m.store.SetServices(&services);
    // Records 2 and 4 are the inputs. Record 3 has another type and sits between them, so Tab has
    // to step over it.
    BuildInterface(m.store, 9, { { 0, -1, 0, 0, 300, 300 }, { 3, 0 }, { 13, 0 }, { 3, 0 }, { 13, 0 } });
    // The pointers returned by At are kept in locals so that the references taken from them stay
    // valid for the whole test.
    auto first = m.At(9, 2);
    auto second = m.At(9, 4);
    auto& a = static_cast<TextInputComponent&>(*first);
    auto& b = static_cast<TextInputComponent&>(*second);
    services.SetKeyboardFocus(&a);
    EXPECT_TRUE(a.HandleKeyEvent(Key(80)));
    EXPECT_EQ(services.Holder(), static_cast<FocusTarget*>(&b));
    EXPECT_EQ(a.focused, 0);
    EXPECT_EQ(b.focused, 1);
    // The focus has already moved when the character event of the same Tab press arrives, so the
    // new holder has to swallow it, not the old one.
    EXPECT_EQ(b.swallowTextEvent, 1);
    // Shift does not reverse the direction: from the last input the search wraps to the first.
    EXPECT_TRUE(b.HandleKeyEvent(Key(80, kShift)));
    EXPECT_EQ(services.Holder(), static_cast<FocusTarget*>(&a));

    // Alone in its container, the input keeps the focus and reports the refusal.
    BuildInterface(m.store, 10, { { 0, -1, 0, 0, 300, 300 }, { 13, 0 } });
    auto lone = m.At(10, 1);
    auto& l = static_cast<TextInputComponent&>(*lone);
    services.SetKeyboardFocus(&l);
    EXPECT_TRUE(l.HandleKeyEvent(Key(80)));
    EXPECT_EQ(services.Holder(), static_cast<FocusTarget*>(&l));
    EXPECT_EQ(l.eventState, 1);
    // The services were declared after the fixture and are destroyed first, so the store must let
    // go of them here, before its own components are torn down.
    m.store.SetServices(nullptr);
}

TEST(TextInputComponent, PressPlacesTheCaretAndDragSelects)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make();
    input->SetText(String("abcdef"));
    // The text box starts 2 pixels in; characters are 10 wide.
    f.services.pointerX = 2 + 25;
    f.services.pointerY = 8;
    // The first flag starts a press and places both anchor and caret. With it off and the second
    // still on, as in the next Update, the caret alone moves and the selection runs from 2 to 5.
    input->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(f.services.Holder(), static_cast<FocusTarget*>(input.Get()));
    EXPECT_EQ(input->caret, 2u);
    EXPECT_EQ(input->anchor, 2u);
    f.services.pointerX = 2 + 55;
    input->Update(0, 0, false, true, true, 0);
    EXPECT_EQ(input->caret, 5u);
    EXPECT_EQ(input->anchor, 2u);
    // Right of the box: the end.
    f.services.pointerX = 250;
    // A new press collapses the earlier selection: the anchor joins the caret at 6.
    input->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(input->caret, 6u);
    EXPECT_EQ(input->anchor, 6u);
    // Left of the text: the start.
    f.services.pointerX = -5;
    input->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(input->caret, 0u);

    // A disabled input ignores the mouse.
    input->SetInteractive(false);
    EXPECT_EQ(f.services.Holder(), nullptr);
    f.services.pointerX = 2 + 25;
    input->Update(0, 0, true, true, true, 0);
    EXPECT_EQ(f.services.Holder(), nullptr);
}

TEST(TextInputComponent, OneWheelNotchScrollsFourThenFourThenTwo)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make(0, 0, 0, 10);
    TypeLines(*input, "a\nb\nc\nd\ne\nf");
    // Typing leaves the caret at the end of the text, so caret, anchor and scroll go back to 0 to
    // start from the top.
    input->caret = 0;
    input->anchor = 0;
    input->scroll = 0;
    f.services.wheel = 1;
    input->Update(0, 0, false, false, true, 0);
    EXPECT_EQ(input->scroll, 4);
    // The notch is given to one Update. The rest of its 10 pixels is still pending and is paid out
    // by later ones, at most 4 each: 4, 8, 10, then no more.
    f.services.wheel = 0;
    std::vector<int32_t> scrolls;
    for (int i = 0; i < 4; ++i) {
        input->Update(0, 0, false, false, true, 0);
        scrolls.push_back(input->scroll);
    }
    EXPECT_EQ(scrolls, (std::vector<int32_t> { 8, 10, 10, 10 }));

    // A single line never scrolls.
    input->SetText(String("one line"));
    EXPECT_EQ(TextOf(*input), "one line");
    EXPECT_EQ(input->ScrollBy(30), 0);
    EXPECT_EQ(input->scroll, 0);
}

TEST(TextInputComponent, ScrollbarHiddenWhileTheTextFitsKeepsTheFullWrapWidth)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make(0, 0, 0, 10);
    // Both flags are set, so the bar takes up width just when the text is taller than the box.
    input->scrollbar.flags = Scrollbar::kFlagShown | Scrollbar::kFlagHiddenWhileFits;
    input->scrollbar.thickness = 16;
    input->SetText(String("ab"));
    input->Update(0, 0, false, false, false, 0);
    // 196 is the width of 200 less 2 pixels on each side. Once four lines, 64 pixels, overflow the
    // 40 pixel box, the bar's 16 come off as well and leave 180.
    EXPECT_EQ(input->buffer.WrapWidth(), 196);
    TypeLines(*input, "\nb\nc\nd");
    input->Update(0, 0, false, false, false, 0);
    EXPECT_EQ(input->buffer.WrapWidth(), 180);
}

TEST(TextInputComponent, WithoutAFontTheCaretStaysInsideTheText)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make();
    // No face has the id 99, so from here on the input cannot measure its text.
    input->text.fontId = 99;
    // This label is much longer than the input's own "ab"; the caret must follow the buffer and
    // stay at 2.
    input->text.text = String("a long label text");
    input->SetText(String("ab"));
    input->Update(0, 0, false, false, false, 0);
    EXPECT_EQ(input->caret, 2u);
    f.services.SetKeyboardFocus(input.Get());
    (void)input->HandleKeyEvent(Key(85));
    (void)input->HandleKeyEvent(Key(85));
    (void)input->HandleKeyEvent(Key(85));
    // Two Backspaces empty "ab", and the third finds the caret at 0 and must do nothing to the
    // text.
    EXPECT_EQ(TextOf(*input), "");
}

TEST(TextInputComponent, DestroyingAnInputDropsWhicheverFocusIsHeld)
{
    InputFixture f;
    SharedPtr<TextInputComponent> holder = f.Make();
    SharedPtr<TextInputComponent> other = f.Make();
    f.services.SetKeyboardFocus(holder.Get());
    // The destroyed input does not hold the focus, yet its going clears the focus of the other
    // one, which is told and ends with focused at 0.
    other.Reset();
    EXPECT_EQ(f.services.Holder(), nullptr);
    EXPECT_EQ(holder->focused, 0);

    // The holder itself going away leaves no dangling holder either.
    f.services.SetKeyboardFocus(holder.Get());
    holder.Reset();
    EXPECT_EQ(f.services.Holder(), nullptr);
}

} // namespace

TEST(TextInputComponent, CaretBlinksAndTakesItsColourAndHeight)
{
    InputFixture f;
    SharedPtr<TextInputComponent> input = f.Make();
    f.services.SetKeyboardFocus(input.Get());
    // Shown for the first 0.6 s of every 1.2 s; a key event starts the phase again.
    struct Step {
        float seconds;
        bool shown;
    };
    // The phases run 0.5, 0.7, 1.1 and then 1.3, which wraps to 0.1 and shows the caret again.
    for (const Step& step : { Step { 0.5f, true }, Step { 0.2f, false }, Step { 0.4f, false }, Step { 0.2f, true } }) {
        input->AdvanceBlink(step.seconds);
        EXPECT_EQ(input->CaretShown(), step.shown) << "phase " << input->blinkPhase;
    }
    EXPECT_LT(input->blinkPhase, TextInputComponent::kBlinkPeriod);
    // From 0.1 this reaches 0.8, inside the hidden part, so the caret showing after the key can
    // only come from the restart.
    input->AdvanceBlink(0.7f);
    EXPECT_FALSE(input->CaretShown());
    EXPECT_TRUE(input->HandleKeyEvent(Typed('a')));
    EXPECT_TRUE(input->CaretShown());

    EXPECT_EQ(input->CurrentCaretColour(), input->caretColour);
    // The error colour follows eventState directly, with no Update in between.
    input->eventState = 1;
    EXPECT_EQ(input->CurrentCaretColour(), input->errorCaretColour);

    // Line height 16: a one-line input keeps the caret inside a shorter box, several lines do not.
    EXPECT_EQ(input->CaretHeight(40), 14);
    // The normal caret is 14 high; a box of 10 cuts it to 9, while the input with three lines
    // keeps 14.
    EXPECT_EQ(input->CaretHeight(10), 9);
    SharedPtr<TextInputComponent> lines = f.Make(0, 0, 0, 3);
    EXPECT_EQ(lines->CaretHeight(10), 14);

    // The upper half of the background while enabled, the lower half when not.
    EXPECT_EQ(input->BackgroundStateOffset(), 0.0f);
    input->SetInteractive(false);
    EXPECT_EQ(input->BackgroundStateOffset(), 0.5f);
}
