// Phrase and phrase-menu queries over the registry's two-source record caches.

#include "script/ScriptDefinitionFixture.h"

#include "definitions/DualSourceCache.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Op;

std::vector<uint8_t> PhraseText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Phrase 3 (first source): three parts, two responses, one dynamic slot; phrase 0x8001 (second
// source): one part, one response. Menu 2: submenus {11 'a'} and {12 key 0xff}, phrase {21 key
// 0xe9}; menu 5 with a title only; menu 0x8003 (second source): submenu {7 'x'}.
void PhrasePutRecords(DefinitionFixture& f)
{
    f.PutRecordFile(24, 1, 3, kiln_test::Join({ { 1 }, PhraseText("Hello<there<<friend"), { 2, 2, 0, 5, 0, 6, 3, 1, 0, 9, 0 } }));
    f.PutRecordFile(25, 1, 1, kiln_test::Join({ { 1 }, PhraseText("Only"), { 2, 1, 0, 4, 0 } }));
    f.PutRecordFile(24, 0, 2, kiln_test::Join({ { 1 }, PhraseText("Greetings"), { 2, 2, 0, 11, 'a', 0, 12, 0xff, 3, 1, 0, 21, 0xe9, 0 } }));
    f.PutRecordFile(24, 0, 5, kiln_test::Join({ { 1 }, PhraseText("Empty"), { 0 } }));
    f.PutRecordFile(25, 0, 3, { 2, 1, 0, 7, 'x', 0 });
}

struct PhraseCase {
    const char* name;
    std::string source;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

TEST(ScriptOpsPhraseTest, PhrasesAndMenus)
{
    const PhraseCase cases[] = {
        { "parts joined", Op(227, { 3 }), {}, { "Hello...there...friend" } },
        { "second source", Op(227, { 0x8001 }), {}, { "Only" } },
        { "missing phrase", Op(227, { 4 }), {}, { "" } },
        { "negative id does not wrap onto the second source", Op(227, { -1 }), {}, { "" } },
        { "slot count", Op(458, { 3 }), { 1 }, {} },
        { "response count", Op(101, { 3 }) + Op(101, { 0x8001 }) + Op(101, { 4 }), { 2, 1, 0 }, {} },
        { "menu title", Op(932, { 2 }) + Op(932, { 9 }), {}, { "Greetings", "" } },
        { "menu counts", Op(1159, { 2 }) + Op(1650, { 2 }) + Op(1159, { 5 }) + Op(1650, { 5 }), { 2, 1, 0, 0 }, {} },
        { "submenu ids", Op(510, { 2, 0 }) + Op(510, { 2, 1 }) + Op(510, { 2, 2 }) + Op(510, { 2, -1 }) + Op(510, { 5, 0 }),
          { 11, 12, -1, -1, -1 }, {} },
        { "keys are signed bytes", Op(973, { 2, 0 }) + Op(1779, { 2, 0 }) + Op(973, { 2, 2 }), { 'a', -23, -1 }, {} },
        { "phrase ids", Op(943, { 2, 0 }) + Op(943, { 2, 1 }), { 21, -1 }, {} },
        { "second-source menu ids", Op(510, { 0x8003, 0 }), { 0x8007 }, {} },
        { "find by low byte", Op(1168, { 2, 'a' }) + Op(1168, { 2, 0x1ff }) + Op(1182, { 2, 0x1e9 }), { 11, 12, 21 }, {} },
        // Key -1 asks for nothing, although submenu 12's key byte is 0xff.
        { "key -1", Op(1168, { 2, -1 }), { -1 }, {} },
        { "key in the other list", Op(1168, { 2, 0xe9 }) + Op(1182, { 2, 'a' }) + Op(1182, { 9, 'a' }), { -1, -1, -1 }, {} },
    };
    for (const PhraseCase& c : cases) {
        DefinitionFixture f;
        f.MakeReady();
        PhrasePutRecords(f);
        std::vector<int32_t> expected { 77 };
        expected.insert(expected.end(), c.ints.begin(), c.ints.end());
        EXPECT_EQ(f.Run("PushInt 77\n" + c.source), expected) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

// 1757 starts the phrase message that the slot and send operations fill in; a second start
// replaces the first, and a phrase without a record leaves none, so sending it is a script error
// (a message there sends nothing without a connection and the run goes on).
TEST(ScriptOpsPhraseTest, ComposedMessagesStartOnlyForKnownPhrases)
{
    const struct {
        const char* name;
        std::string source;
        bool sendable;
    } cases[] = {
        { "known phrase", Op(1757, { 3 }), true },
        { "second source", Op(1757, { 0x8001 }), true },
        { "replaced by a known phrase", Op(1757, { 4 }) + Op(1757, { 3 }), true },
        { "replaced by an unknown phrase", Op(1757, { 3 }) + Op(1757, { 4 }), false },
        { "negative id", Op(1757, { -1 }), false },
        { "nothing started", "", false },
    };
    uint32_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DefinitionFixture f;
        f.MakeReady();
        PhrasePutRecords(f);
        ASSERT_TRUE(f.harness.Add(id, c.source + "PushString \"go\"\n881 0\nReturn\n"));
        const ScriptStatus* status = f.harness.Run(id++);
        EXPECT_EQ(f.harness.Finished(status), c.sendable);
        EXPECT_EQ(f.harness.Failed(status, ScriptStatusCode::ScriptError), !c.sendable);
    }
}

// The pending phrase message holds one zero per dynamic slot and a reference to its record; a
// second start replaces it and hands the first record's reference back, a phrase without slots
// starts a message without values, and the end of the run lets the message go. The operations
// are called as the interpreter calls them, on one of the runner's states, so the message can be
// looked at between them.
TEST(ScriptOpsPhraseTest, AComposedMessageHoldsItsRecordUntilTheNextStartReplacesIt)
{
    DefinitionFixture f;
    f.MakeReady();
    PhrasePutRecords(f);
    DualSourceCache* records = f.registry->Records();
    ASSERT_NE(records, nullptr);
    const SharedRef<TextTemplate> first = records->GetRecord(3);
    const SharedRef<TextTemplate> second = records->GetRecord(0x8001);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    const int32_t firstHeld = first.UseCount();
    const int32_t secondHeld = second.UseCount();

    ASSERT_TRUE(f.harness.Add(1, "Return\n"));
    ScriptRef script;
    ASSERT_EQ(f.harness.cache.Get(1, script), ArchiveStatus::Ready);
    ScriptVMState* state = f.harness.runner.AcquireState(script);
    ASSERT_NE(state, nullptr);
    const ScriptOpTable::Table& ops = ScriptOpTable::Entries();
    auto call = [&](uint32_t opcode, std::initializer_list<int32_t> operands) {
        for (int32_t v : operands)
            ASSERT_TRUE(state->PushInt(v));
        EXPECT_EQ(ops[opcode].handler(nullptr, *state), ScriptStatuses::Ok()) << opcode;
    };
    ASSERT_TRUE(state->PushInt(7));
    call(1757, { 3 });
    call(1094, { 0, 41 });
    const ComposedMessage& composed = state->composed;
    EXPECT_TRUE(composed.present);
    EXPECT_EQ(composed.phraseId, 3);
    EXPECT_EQ(composed.slotValues, (std::vector<int32_t> { 41 }));
    EXPECT_EQ(first.UseCount(), firstHeld + 1);

    call(1757, { 0x8001 });
    EXPECT_TRUE(composed.present);
    EXPECT_EQ(composed.phraseId, 0x8001);
    EXPECT_TRUE(composed.slotValues.empty());
    EXPECT_EQ(first.UseCount(), firstHeld);
    EXPECT_EQ(second.UseCount(), secondHeld + 1);
    // The operands were taken, and nothing else.
    EXPECT_EQ(state->intCount, 1u);

    // A phrase without a record leaves no message: the second record goes back too.
    call(1757, { 4 });
    EXPECT_FALSE(composed.present);
    EXPECT_EQ(second.UseCount(), secondHeld);

    call(1757, { 3 });
    f.harness.runner.ReleaseState(*state);
    EXPECT_FALSE(composed.present);
    EXPECT_EQ(first.UseCount(), firstHeld);
}

TEST(ScriptOpsPhraseTest, NeutralValuesWhileTheRegistryIsNotReady)
{
    const PhraseCase cases[] = {
        { "text", Op(227, { 3 }) + Op(932, { 2 }), {}, { "", "" } },
        { "counts", Op(458, { 3 }) + Op(101, { 3 }) + Op(1159, { 2 }) + Op(1650, { 2 }), { 0, 0, 0, 0 }, {} },
        { "entries", Op(510, { 2, 0 }) + Op(973, { 2, 0 }) + Op(943, { 2, 0 }) + Op(1779, { 2, 0 }), { -1, -1, -1, -1 }, {} },
        { "finds", Op(1168, { 2, 'a' }) + Op(1182, { 2, 0xe9 }), { -1, -1 }, {} },
    };
    for (const PhraseCase& c : cases) {
        DefinitionFixture f;
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

} // namespace
} // namespace hvn
