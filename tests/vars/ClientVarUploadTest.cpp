/*
 * Follows changed variables from SetValue through UploadChanges to the bytes of message 92 as a
 * scripted server records them. Changed ids are gathered into a batch, which goes out in one or
 * more messages and then blocks newer changes until it is released, normally by the handler for
 * the server's confirmation. The time is passed in as a plain number, so tests step it by hand to
 * meet the limit of one message per second. Two tests use an unconnected ServerConnection and look
 * only at its queue.
 */
#include "vars/ClientVarDomain.h"

#include "core/PacketBuffer.h"
#include "net/ServerConnection.h"
#include "vars/VarStore.h"
#include "vars/VarType.h"
#include "vars/VarValue.h"

#include "net/GameStandIn.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

constexpr int kConfirm = 133;

// One decoded message 92: its last flag and its entries (id -> value bytes as hex).
struct Upload {
    int last = -1;
    std::map<int, std::string> entries;
};

// Entries of 32-bit values: a 16-bit id, then 4 value bytes.
Upload DecodeIntUpload(const std::string& hex)
{
    Upload upload;
    upload.last = std::stoi(hex.substr(0, 2), nullptr, 16);
    // Two hex digits make a byte, so an entry is 12 digits: 4 for the id and 8 for the value. For
    // example, "0100010000000a" gives flag 1 and id 1 with "0000000a". An id sent twice would show
    // up once in the map.
    for (size_t at = 2; at + 12 <= hex.size(); at += 12)
        upload.entries[std::stoi(hex.substr(at, 4), nullptr, 16)] = hex.substr(at + 4, 8);
    return upload;
}

class ClientVarUploadTest : public ::testing::Test {
protected:
    ClientVarUploadTest()
        : table(ServerProtSizeKinds())
        , server(table)
    {
        VarTypeRegistry::Build();
        table.Install(kConfirm, [this](PacketBuffer&, int, IsaacCipher*) {
            // Lets go of the finished batch; until this runs, UploadChanges will not start
            // another.
            vars.ReleaseBatchIfApplied();
            ++confirmations;
            return HandlerStatus::Handled;
        });
        lookup = [](int32_t id, VarRef& out) {
            out = Tracked(id);
            return true;
        };
    }

    static VarRef Tracked(int32_t id)
    {
        VarRef ref;
        ref.id = id;
        ref.type = VarTypeRegistry::Type0();
        ref.lifetime = 2;
        return ref;
    }
    void Set(int32_t id, int32_t value) { vars.SetValue(Tracked(id), MakeIntValue(value)); }

    // Must be declared before server, because members are initialised in this order and server is
    // constructed from the table.
    ServerProtTable table;
    kiln_test::GameStandIn server;
    ClientVarDomain vars;
    ClientVarDomain::VariableLookup lookup;
    int confirmations = 0;
};

TEST_F(ClientVarUploadTest, BatchGoesOutAndWaitsForTheServersConfirmation)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1, \"timeout\": 4000}, {\"send\": 133, \"body\": \"\"},"
                             "{\"expect\": 1000, \"timeout\": 8000}"));
    ServerConnection& connection = server.Connection();
    Set(1, 10);
    Set(2, 0x01020304);
    Set(700, -1);
    Set(700, -1); // unchanged: nothing new

    vars.UploadChanges(&connection, lookup, 5000);
    EXPECT_TRUE(vars.ChangedIds().empty());
    EXPECT_EQ(vars.NextUploadTime(), 6000u);
    // Complete and unconfirmed (the server confirms only once it has the message, which is not
    // sent before the next flush): later changes are only recorded.
    Set(3, 3);
    // 7000 is past the next upload time of 6000, so it is the unconfirmed batch that holds the
    // change back, not the clock.
    vars.UploadChanges(&connection, lookup, 7000);
    EXPECT_EQ(vars.ChangedIds().size(), 1u);
    EXPECT_EQ(connection.QueuedMessages(), 1u);

    ASSERT_TRUE(server.AwaitRecorded(92, 1));
    std::vector<kiln_test::RecordedMessage> first = server.Recorded(92);
    EXPECT_EQ(first[0].body.size(), 2u * 19u); // flag + 3 x (id + 4 bytes)
    Upload upload = DecodeIntUpload(first[0].body);
    EXPECT_EQ(upload.last, 1);
    EXPECT_EQ(upload.entries, (std::map<int, std::string> {{1, "0000000a"}, {2, "01020304"}, {700, "ffffffff"}}));

    // Keeps the connection running until the handler has seen message 133, which releases the
    // batch.
    ASSERT_TRUE(server.PumpUntil([&] { return confirmations == 1; }));
    EXPECT_TRUE(vars.pendingBatch.empty());
    // The blocked call at 7000 did not move the next upload time, so the same time works now.
    vars.UploadChanges(&connection, lookup, 7000);
    ASSERT_TRUE(server.AwaitRecorded(92, 2));
    Upload second = DecodeIntUpload(server.Recorded(92)[1].body);
    EXPECT_EQ(second.last, 1);
    EXPECT_EQ(second.entries, (std::map<int, std::string> {{3, "00000003"}}));
}

TEST_F(ClientVarUploadTest, LargeBatchIsSplitOneMessagePerSecond)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    ServerConnection& connection = server.Connection();
    // 300 entries of 6 bytes are 1,800 bytes, too many for one message.
    for (int32_t id = 0; id < 300; ++id)
        Set(id, id + 1);
    vars.UploadChanges(&connection, lookup, 1000);
    vars.UploadChanges(&connection, lookup, 1999); // not yet due
    ASSERT_TRUE(server.AwaitRecorded(92, 1));
    vars.UploadChanges(&connection, lookup, 2000);
    ASSERT_TRUE(server.AwaitRecorded(92, 2));
    std::vector<kiln_test::RecordedMessage> sent = server.Recorded(92);
    ASSERT_EQ(sent.size(), 2u);
    Upload a = DecodeIntUpload(sent[0].body);
    Upload b = DecodeIntUpload(sent[1].body);
    // Flag 0 says that more of the batch follows; 1 marks its last message.
    EXPECT_EQ(a.last, 0);
    EXPECT_EQ(b.last, 1);
    // The first takes entries while opcode, size, flag and entries stay within 1,500 bytes.
    EXPECT_EQ(a.entries.size(), 250u);
    EXPECT_EQ(a.entries.size() + b.entries.size(), 300u);
}

TEST_F(ClientVarUploadTest, RemovedVariableGoesOutAsZeroAndAStringAsItsWriteForm)
{
    ASSERT_TRUE(server.Serve("{\"expect\": 1000, \"timeout\": 8000}"));
    Set(9, 77);
    vars.VarDomain::Clear(); // the value is gone, the change stays
    vars.UploadChanges(&server.Connection(), lookup, 1000);
    ASSERT_TRUE(server.AwaitRecorded(92, 1));
    // A variable without a value is still sent, with four zero bytes, rather than left out.
    EXPECT_EQ(server.Recorded(92)[0].body, "01" "0009" "00000000");

    const VarType* text = nullptr;
    // Searches for the first string type, so the test depends on no particular type id.
    for (int32_t id = 0; id <= VarTypeRegistry::kMaxId && text == nullptr; ++id)
        if (const VarType* t = VarTypeRegistry::FindById(id); t != nullptr && KindOf(t->baseType) == VarKind::String)
            text = t;
    ASSERT_NE(text, nullptr);
    // Does not fit in 16 bits, so the message shows which part of the id is sent.
    VarRef ref = Tracked(0x10005);
    ref.type = text;
    vars.SetValue(ref, MakeStringValue(String("Hi")));
    auto textLookup = [&](int32_t id, VarRef& out) {
        out = ref;
        return id == ref.id;
    };
    // The script sends no confirmation in this test, so the batch is released by hand; otherwise
    // the second upload would wait.
    vars.ReleaseBatchIfApplied();
    vars.UploadChanges(&server.Connection(), textLookup, 2000);
    ASSERT_TRUE(server.AwaitRecorded(92, 2));
    // The low 16 bits of the id, a 0 byte, the text and its terminating 0.
    EXPECT_EQ(server.Recorded(92)[1].body, "01" "0005" "00" "4869" "00");
}

TEST_F(ClientVarUploadTest, BacklogOrNoConnectionSendsNothingAndKeepsTheChanges)
{
    ServerConnection unconnected;
    Set(1, 1);
    vars.UploadChanges(nullptr, lookup, 1000);
    // One byte over the accepted backlog; 1200, set further down, still lets the upload through.
    unconnected.SetPendingBytes(1201);
    vars.UploadChanges(&unconnected, lookup, 1000);
    EXPECT_EQ(vars.ChangedIds().size(), 1u);
    EXPECT_TRUE(vars.pendingBatch.empty());
    EXPECT_EQ(unconnected.QueuedMessages(), 0u);
    // A refused upload does not use up the second, so trying again at the same time works.
    EXPECT_EQ(vars.NextUploadTime(), 0u);
    unconnected.SetPendingBytes(1200);
    vars.UploadChanges(&unconnected, lookup, 1000);
    EXPECT_EQ(unconnected.QueuedMessages(), 1u);
    EXPECT_EQ(vars.appliedCount, 1);
}

TEST_F(ClientVarUploadTest, ConnectionTroubleMakesTheWholeBatchGoOutAgain)
{
    InputSignals signals;
    VarStore store(signals);
    ServerConnection unconnected;
    store.clientVars.SetValue(Tracked(4), MakeIntValue(4));
    store.clientVars.UploadChanges(&unconnected, lookup, 1000);
    EXPECT_EQ(store.clientVars.appliedCount, 1);
    // Mode 35 sets the applied count back to 0 but keeps the batch, so the next upload sends its
    // entries again.
    store.OnAppModeChange(30, 35);
    EXPECT_EQ(store.clientVars.appliedCount, 0);
    store.clientVars.UploadChanges(&unconnected, lookup, 2000);
    // The first message and its repeat. Without the reset the second call would have waited for a
    // confirmation.
    EXPECT_EQ(unconnected.QueuedMessages(), 2u);
}

} // namespace
} // namespace hvn
