// Hook tables: the presence mask, clearing, reuse of entries and the record form of one hook.

#include "core/PacketBuffer.h"
#include "ui/ComponentHooks.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;

namespace {

// Exercises one component's hook storage through its two ways in: direct Set calls and DecodeHook,
// which reads a single record from a byte buffer. Results are read back through Find, the presence
// mask or the raw entry list, because a cleared hook shows up only in the last of these.
ComponentHook Script(int32_t id)
{
    ComponentHook hook;
    hook.scriptId = id;
    return hook;
}

TEST(HookTable, ClearedHooksKeepTheirEntryAndAreInvisible)
{
    ComponentHooks block;
    block.Set(36, Script(7));
    EXPECT_EQ(block.Table().PresenceMask(), uint64_t(1) << 36);
    // Clearing is a Set with the kCleared id. The entry stays behind for the next Set of type 36,
    // which is why the table size is still 1 after script 9 goes in.
    block.Set(36, Script(ComponentHook::kCleared));
    EXPECT_EQ(block.Find(36), nullptr);
    EXPECT_EQ(block.Table().PresenceMask(), 0u);
    ASSERT_EQ(block.Table().Entries().Size(), 1u);
    EXPECT_EQ(block.Table().Entries()[0].hook.scriptId, ComponentHook::kCleared);
    block.Set(36, Script(9));
    ASSERT_EQ(block.Table().Entries().Size(), 1u);
    EXPECT_EQ(block.Find(36)->scriptId, 9);
    // A script id of -1 is a hook like any other.
    block.Set(2, Script(-1));
    EXPECT_EQ(block.Find(2)->scriptId, -1);
    EXPECT_EQ(block.Table().Entries()[0].type, 2);  // kept sorted by type
}

TEST(HookTable, SettingAHookFromItselfKeepsItsArguments)
{
    ComponentHooks block;
    ComponentHook hook = Script(5);
    hook.arguments.Resize(2);
    hook.arguments[0].SetU32(11);
    block.Set(4, hook);
    // stored refers to the table's own entry, so the Set below has the same object as source and
    // target. Emptying the target's arguments before copying would lose both of them.
    ComponentHook& stored = block.Table().FindOrInsert(4);
    stored.scriptId = 6;
    block.Set(4, stored);
    EXPECT_EQ(block.Find(4)->scriptId, 6);
    ASSERT_EQ(block.Find(4)->arguments.Size(), 2u);
    EXPECT_EQ(block.Find(4)->arguments[0].AsU32(), 11u);
}

TEST(HookTable, DecodeHookRecordForms)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool present;
        int32_t script;
        size_t arguments;
        size_t consumed;
    };
    // The first byte is the argument count plus one, and 0 means no hook. The script id follows
    // the second byte with its high byte first, so 0, 0, 1, 0 gives 256.
    const Case cases[] = {
        { { 0 }, false, 0, 0, 1 },
        { { 1, 9, 0, 0, 1, 0 }, true, 256, 0, 6 },
        // kinds (any, 0, 1): an integer and a text
        { { 3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 42, 1, 'h', 'i', 0 }, true, 5, 2, 15 },
        // kind 2 consumes only its kind byte
        { { 2, 0, 0, 0, 0, 5, 2, 0xEE }, true, 5, 1, 7 },
    };
    for (const Case& c : cases) {
        ComponentHooks block;
        PacketBuffer buffer = PacketBuffer::View(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(block.DecodeHook(12, buffer), c.present);
        EXPECT_FALSE(buffer.HasError());
        // A record must leave the reader exactly behind itself: in the last case 0xEE stays
        // unread.
        EXPECT_EQ(buffer.Position(), c.consumed);
        if (!c.present) {
            EXPECT_EQ(block.Find(12), nullptr);
            continue;
        }
        ASSERT_NE(block.Find(12), nullptr);
        EXPECT_EQ(block.Find(12)->scriptId, c.script);
        EXPECT_EQ(block.Find(12)->arguments.Size(), c.arguments);
    }
    ComponentHooks block;
    const uint8_t text[] = { 3, 0, 0, 0, 0, 5, 0, 0, 0, 0, 42, 1, 'h', 'i', 0 };
    PacketBuffer buffer = PacketBuffer::View(text, sizeof text);
    ASSERT_TRUE(block.DecodeHook(63, buffer));
    EXPECT_EQ(block.Find(63)->arguments[0].AsU32(), 42u);
    EXPECT_STREQ(block.Find(63)->arguments[1].AsString().CStr(), "hi");
    // Type 63 uses the top bit of the mask, so the shifted 1 has to be 64 bits wide.
    EXPECT_EQ(block.Table().PresenceMask(), uint64_t(1) << 63);
}

} // namespace
