#include "handlers/ServerMessageHandlers.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace hvn;
using kiln_test::HandlerFixture;

TEST(ServerMessageHandlersTest, BindsItsOpcodesAndLeavesTheOthersEmpty)
{
    HandlerFixture f;
    const std::set<int> bound = {0, 1, 3, 6, 9, 10, 11, 12, 15, 16, 19, 20, 23, 24, 25, 26,
                                 28, 30, 33, 37, 39, 40, 42, 43, 47, 49, 50, 52, 55, 57, 59, 62,
                                 63, 65, 66, 67, 71, 78, 80, 81, 82, 83, 85, 87, 88, 90, 91, 93,
                                 96, 97, 99, 100, 101, 102, 103, 106, 107, 108, 110, 111, 112, 113, 114, 115,
                                 122, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 136, 137, 138, 139, 140,
                                 141, 143, 144, 145, 147, 149, 150, 153, 155, 164, 165, 166, 167, 169, 170, 172,
                                 173, 174, 175, 176, 177, 179, 180, 181, 182, 183, 184, 185, 188, 189, 190, 191,
                                 194,
                                 // The friends and ignore lists, game messages, walk text, typed and
                                 // quick chat, the character reset.
                                 2, 4, 13, 14, 21, 51, 77, 92, 186, 46, 61, 72, 86, 134, 118,
                                 // Placed objects, tile items, zone clears, tile sounds and
                                 // effects, light fades, sounds and music, model preloads.
                                 5, 7, 8, 18, 27, 41, 45, 48, 56, 68, 70, 75, 76, 79, 94, 98, 105, 117,
                                 121, 123, 151, 154, 157, 158, 161, 163, 171, 178,
                                 // The characters, the players and their public chat.
                                 31, 160, 168, 36, 74, 146,
                                 // The new scenes and the camera messages.
                                 84, 64, 17, 38, 69, 22, 116, 29,
                                 // The scene settings override and the alternate camera settings.
                                 156, 120,
                                 // The small state values: chat modes, friends loading, camera
                                 // shake, sound keys and mixer groups, the player's two values.
                                 32, 73, 95, 104, 135, 152, 159, 162, 187, 192,
                                 // The session countdown, the sound prefetch and loop end, the
                                 // action animations and the projectiles.
                                 60, 148, 193, 35, 53,
                                 // The marker icons and the tile paths.
                                 54, 34};
    for (int op = 0; op < ServerProtTable::kCount; ++op)
        EXPECT_EQ(bool(f.table.Find(op)->handler), bound.contains(op)) << "opcode " << op;
    EXPECT_FALSE(f.table.Find(58)->handler);
}

TEST(ServerMessageHandlersTest, ZoneEntriesShareTheirServerEntrysHandlerAndSize)
{
    // Bind a handler to server entry 98 first: zone entry 10 must carry the same decoder.
    HandlerFixture f;
    int calls = 0;
    f.table.Install(98, [&calls](PacketBuffer&, int, IsaacCipher*) {
        ++calls;
        return HandlerStatus::Handled;
    });
    f.installer.InstallZoneHandlers(f.table, f.zone);
    ASSERT_TRUE(f.zone.Find(10)->handler);
    PacketBuffer body = PacketBuffer::View(nullptr, 0);
    EXPECT_EQ(f.zone.Find(10)->handler(body, 3, nullptr), HandlerStatus::Handled);
    EXPECT_EQ(calls, 1);
    for (int sub = 0; sub < ZoneProtTable::kCount; ++sub) {
        const int source = ServerMessageHandlers::ZoneCopySource(sub);
        if (source >= 0) {
            EXPECT_EQ(f.zone.Find(sub)->sizeKind, f.table.Find(source)->sizeKind) << "zone entry " << sub;
        }
    }
    EXPECT_EQ(ServerMessageHandlers::ZoneCopySource(4), -1);
    EXPECT_TRUE(f.zone.Find(4)->handler) << "zone entry 4 has its own";
    EXPECT_EQ(ServerMessageHandlers::ZoneCopySource(6), 194);
    EXPECT_EQ(ServerMessageHandlers::ZoneCopySource(2), 151);
}

TEST(ServerMessageHandlersTest, ACopyOfABoundHandlerReachesTheSameContext)
{
    HandlerFixture f;
    const ServerMessageHandler& handler = f.table.Find(28)->handler;
    ServerMessageHandler copy = handler;
    EXPECT_EQ(f.Send(28, {2}), HandlerStatus::Handled);
    PacketBuffer body = PacketBuffer::View("\x01", 1);
    EXPECT_EQ(copy(body, 1, nullptr), HandlerStatus::Handled);
    EXPECT_EQ(f.context.minimap.mode, 1); // the copy reaches the same context
}

// The handlers share one process-wide work array, with its 400 bytes inside it.
TEST(ServerMessageHandlersTest, TheWorkArrayIsOneForTheProcessWithFourHundredInlineBytes)
{
    ServerMessageHandlers::WorkArray& array = ServerMessageHandlers::SharedWorkArray();
    EXPECT_EQ(&array, &ServerMessageHandlers::SharedWorkArray());
    array.Clear();
    for (size_t i = 0; i < ServerMessageHandlers::kWorkArrayBytes; ++i)
        array.PushBack(uint8_t(i));
    EXPECT_TRUE(array.IsInline());
    EXPECT_EQ(array.Size(), 400u);
    array.Clear();
}
