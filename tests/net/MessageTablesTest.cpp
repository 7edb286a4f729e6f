/*
 * Checks the message tables for server, zone, client and login opcodes, and how handlers are bound
 * to entries. The first tests sample the fixed data: an entry sits at the index of its opcode,
 * lookups outside the range give null, and size kinds match known values. The others build tables
 * of their own, to show that construction allocates nothing and that an installed handler belongs
 * to one table.
 */
#include "net/MessageTables.h"

#include "core/Allocator.h"
#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

using namespace hvn;

TEST(MessageTablesTest, EveryElementIsTheEntryOfItsOpcode)
{
    for (int i = 0; i < ServerProtTable::kCount; ++i) {
        const ServerProtEntry* entry = ServerProt().Find(i);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->opcode, i);
    }
    for (int i = 0; i < ZoneProtTable::kCount; ++i)
        EXPECT_EQ(ZoneProt().Find(i)->opcode, i);
    for (int i = 0; i < kClientProtCount; ++i)
        EXPECT_EQ(ClientProt[size_t(i)].id, i);
    // 194 and 14 are the last valid opcodes, so 195 and 15 are the first ones past the end.
    EXPECT_EQ(ServerProt().Find(195), nullptr);
    EXPECT_EQ(ServerProt().Find(-1), nullptr);
    EXPECT_EQ(ZoneProt().Find(15), nullptr);
}

TEST(MessageTablesTest, SizeKindsOfSampledEntries)
{
    // A size kind of zero or more is a fixed body length; -1 means that one length byte precedes
    // the body, -2 that two do.
    struct Case {
        int opcode;
        int sizeKind;
    };
    // First and last of the grid, each size kind, and the rows' edges.
    const Case server[] = {
        { 0, -1 }, { 1, -2 }, { 5, 8 }, { 17, 0 }, { 19, 29 }, { 58, -2 }, { 126, 32 },
        { 127, 28 }, { 128, 5 }, { 163, 21 }, { 189, 6 }, { 193, 2 }, { 194, -1 },
    };
    for (const Case& c : server)
        EXPECT_EQ(ServerProt().Find(c.opcode)->sizeKind, c.sizeKind) << c.opcode;

    const int zone[15] = { -1, 21, 5, 5, 11, 11, -1, 7, 20, 7, 3, 7, 10, -1, 2 };
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(ZoneProt().Find(i)->sizeKind, zone[i]) << i;

    const Case client[] = {
        { 0, 8 }, { 1, -2 }, { 2, -1 }, { 18, 17 }, { 47, 16 }, { 96, 0 }, { 99, 18 },
        { 114, -2 }, { 115, 18 }, { 124, 8 }, { 125, -2 },
    };
    for (const Case& c : client)
        EXPECT_EQ(ClientProt[size_t(c.opcode)].sizeKind, c.sizeKind) << c.opcode;
}

TEST(MessageTablesTest, LoginEntriesInIdOrder)
{
    // Login ids have gaps, so a position in All is not an id: position 3 holds id 19.
    const int ids[12] = { 14, 15, 16, 19, 23, 24, 26, 27, 28, 29, 30, 31 };
    const int kinds[12] = { 0, -1, -2, -2, 4, -1, 0, 0, -2, -2, -2, 4 };
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(LoginProt::All[i]->id, ids[i]);
        EXPECT_EQ(LoginProt::All[i]->sizeKind, kinds[i]) << ids[i];
    }
    EXPECT_EQ(LoginProt::SessionLogin.id, 28);
    EXPECT_EQ(LoginProt::TokenLoginBlock.id, 30);
}

TEST(MessageTablesTest, BuildingATableAllocatesNothing)
{
    uint64_t before = SystemAllocator::AllocationCount();
    ServerProtTable server(ServerProtSizeKinds());
    ZoneProtTable zone(ZoneProtSizeKinds());
    // Just the two constructions stand between the readings, and the lookups come after.
    EXPECT_EQ(SystemAllocator::AllocationCount(), before);
    EXPECT_EQ(server.Find(58)->sizeKind, -2);
    EXPECT_FALSE(server.Find(58)->handler);
}

TEST(MessageTablesTest, AnInstalledHandlerIsCalledThroughItsEntry)
{
    ServerProtTable table(ServerProtSizeKinds());
    int seen = -1;
    // Adding the body byte to the size shows that both arguments get through: 7 + 8 = 15.
    table.Install(42, [&seen](PacketBuffer& body, int size, IsaacCipher*) {
        seen = body.ReadU8() + size;
        return HandlerStatus::Handled;
    });
    table.Install(500, [](PacketBuffer&, int, IsaacCipher*) { return HandlerStatus::Error; });
    uint8_t bytes[] = { 7 };
    PacketBuffer body = PacketBuffer::View(bytes, 1);
    ASSERT_TRUE(table.Find(42)->handler);
    EXPECT_EQ(table.Find(42)->handler(body, 8, nullptr), HandlerStatus::Handled);
    EXPECT_EQ(seen, 15);
    EXPECT_FALSE(table.Find(41)->handler);
    // The table behind ServerProt() is a separate one and must not gain the handler.
    EXPECT_FALSE(ServerProt().Find(42)->handler);
}
