// The value table messages: byte forms, pinned rows, the limits of the list, refused indexes,
// and agreement with the independent python model over random message sequences.

#include "HandlerFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

using namespace hvn;
using kiln_test::DumpTables;
using kiln_test::HandlerFixture;

namespace {

constexpr int32_t kEmpty = ValueTable::kEmptyCell;

// One table of id 1 with rows 10, 11, 12 (row 11 pinned at 1 when asked) and columns 20, 21.
void OneTable(HandlerFixture& f, bool pinMiddle = false)
{
    ASSERT_EQ(f.Send(169, {1, 0, 0, 0, 1, 3, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 12, 2, 0, 0, 0, 20, 0, 0, 0, 21,
                           0xFF, 1, 0, 0, 0, 5, 0,                       // row 10: free, cells 5 and empty
                           uint8_t(pinMiddle ? 1 : 0xFF), 0, 0,          // row 11
                           0xFF, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE}),         // row 12: empty, -2
              HandlerStatus::Handled);
}

} // namespace

TEST(ValueTableMessagesTest, WholeTablesFromMessage169)
{
    HandlerFixture f;
    OneTable(f);
    EXPECT_EQ(DumpTables(f.context.valueTables),
              "1/20,21/10:-1:5,-2147483648 11:-1:-2147483648,-2147483648 12:-1:-2147483648,-2");
    // A presence byte of 0 reads no value; 169 replaces every table.
    ASSERT_EQ(f.Send(169, {1, 0, 0, 0, 2, 1, 0, 0, 0, 7, 1, 0, 0, 0, 8, 0x03, 0}), HandlerStatus::Handled);
    EXPECT_EQ(DumpTables(f.context.valueTables), "2/8/7:3:-2147483648");
}

TEST(ValueTableMessagesTest, OversizedBlocksKeepFiveTablesFortyRowsAndEightColumns)
{
    // Six blocks (the sixth dropped); the first with 41 rows, a repeated row id and 9 columns of
    // which one repeats: the cells still follow the message's counts.
    std::vector<uint8_t> body {6};
    auto u32 = [&body](int32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            body.push_back(uint8_t(uint32_t(v) >> s));
    };
    u32(100);
    body.push_back(42);
    for (int32_t r = 0; r < 41; ++r)
        u32(r);
    u32(3); // repeated
    body.push_back(9);
    for (int32_t c : {0, 1, 2, 3, 3, 4, 5, 6, 7})
        u32(c);
    for (int32_t r = 0; r < 42; ++r) {
        body.push_back(0xFF);
        for (int32_t c = 0; c < 9; ++c) {
            body.push_back(1);
            u32(r * 100 + c);
        }
    }
    for (int32_t t = 1; t < 6; ++t) {
        u32(100 + t);
        body.push_back(0);
        body.push_back(0);
    }
    HandlerFixture f;
    ASSERT_EQ(f.Send(169, body), HandlerStatus::Handled);
    ASSERT_EQ(f.context.valueTables.Count(), 5u);
    EXPECT_EQ(f.context.valueTables.At(4).id, 104);
    const ValueTable& t = f.context.valueTables.At(0);
    ASSERT_EQ(t.RowCount(), 40u);
    EXPECT_EQ(t.columns, (std::vector<int32_t> {0, 1, 2, 3, 4, 5, 6, 7}));
    // Row 3 holds the first row 3's cells; the repeated column's second cells are skipped.
    EXPECT_EQ(t.cells[3], (std::vector<int32_t> {300, 301, 302, 303, 305, 306, 307, 308}));
    EXPECT_EQ(t.cells[39][7], 3908);
}

TEST(ValueTableMessagesTest, CreateAndInsertPositions)
{
    HandlerFixture f;
    // 128: 0x7F appends, 0x80 inserts at 0; a repeated id is ignored.
    ASSERT_EQ(f.Send(128, {0x00, 0x01, 0x00, 0x00, 0x7F}), HandlerStatus::Handled); // id 1
    ASSERT_EQ(f.Send(128, {0x00, 0x02, 0x00, 0x00, 0x80}), HandlerStatus::Handled); // id 2 at 0
    ASSERT_EQ(f.Send(128, {0x00, 0x02, 0x00, 0x00, 0x7F}), HandlerStatus::Handled);
    EXPECT_EQ(DumpTables(f.context.valueTables), "2//|1//");
    // 189 on table 0: 129 appends, 128 inserts at 0, 127 at 1.
    ASSERT_EQ(f.Send(189, {0, 0, 0, 5, 129, 0}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(189, {0, 0, 0, 6, 128, 0}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(189, {0, 0, 0, 7, 127, 0}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).columns, (std::vector<int32_t> {6, 7, 5}));
    // 147 with column byte 0xFF removes column 1.
    ASSERT_EQ(f.Send(147, {128, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).columns, (std::vector<int32_t> {6, 5}));
    // A sixth table is ignored.
    for (uint8_t id = 3; id <= 6; ++id)
        ASSERT_EQ(f.Send(128, {0x00, id, 0x00, 0x00, 0x7F}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.Count(), 5u);
    EXPECT_EQ(f.context.valueTables.FindById(6), nullptr);
}

TEST(ValueTableMessagesTest, PinnedRowsKeepTheirPlace)
{
    // Rows A, B (pinned at 1), C: inserting X at 0 gives X, B, A, C.
    HandlerFixture f;
    OneTable(f, true);
    ASSERT_EQ(f.Send(190, {128, 128, 0, 0, 99, 0}), HandlerStatus::Handled); // row id 99 at 0
    EXPECT_EQ(f.context.valueTables.At(0).rows, (std::vector<int32_t> {99, 11, 10, 12}));
    EXPECT_EQ(f.context.valueTables.At(0).pins, (std::vector<int32_t> {-1, 1, -1, -1}));

    // Removing row 0 of A, B (pinned at 1), C gives C, B.
    HandlerFixture g;
    OneTable(g, true);
    ASSERT_EQ(g.Send(181, {0, 0}), HandlerStatus::Handled);
    EXPECT_EQ(g.context.valueTables.At(0).rows, (std::vector<int32_t> {12, 11}));
    EXPECT_EQ(g.context.valueTables.At(0).cells[0], (std::vector<int32_t> {kEmpty, -2}));

    // 185 moves a row; pinned rows take their new index as their pin.
    ASSERT_EQ(g.Send(185, {128, 129, 0}), HandlerStatus::Handled);
    EXPECT_EQ(g.context.valueTables.At(0).rows, (std::vector<int32_t> {11, 12}));
    EXPECT_EQ(g.context.valueTables.At(0).pins, (std::vector<int32_t> {0, -1}));
}

TEST(ValueTableMessagesTest, CellAndPinMessages)
{
    HandlerFixture f;
    OneTable(f);
    // 182: 7 into table 0, row 1, column 1; 139: column 0 of row 0 of table 0 emptied.
    ASSERT_EQ(f.Send(182, {0, 1, 1, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).cells[1][1], 7);
    ASSERT_EQ(f.Send(139, {0x00, 0x00, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).cells[0][0], kEmpty);
    // 155: 81 80 02 pins row 2 at 2; 80 80 02 frees it.
    ASSERT_EQ(f.Send(155, {0x81, 0x80, 0x02}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).pins[2], 2);
    ASSERT_EQ(f.Send(155, {0x80, 0x80, 0x02}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.valueTables.At(0).pins[2], -1);
    // 182 with FF, and with 00 FF FF, changes nothing.
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(182, {0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(182, {0x00, 0xFF, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}

TEST(ValueTableMessagesTest, IndexesOutsideTheirListsAndMissingTerminatorsChangeNothing)
{
    const std::vector<std::pair<int, std::vector<uint8_t>>> refused = {
        {188, {127}},                                     // table 1 of 1
        {164, {128, 0, 130}},                             // to column 2 of 2
        {164, {129, 0, 128}},                             // table 1
        {147, {128, 0xFE}},                               // column 2
        {189, {0, 0, 0, 9, 125, 0}},                      // position 3 of 2 columns
        {189, {0, 0, 0, 9, 129, 1}},                      // table 1
        {185, {128, 131, 0}},                             // from row 3 of 3
        {190, {128, 124, 0, 0, 9, 0}},                    // position 4 of 3 rows
        {181, {0, 0xFD}},                                 // row 3
        {139, {0xFE, 0, 0x80}},                           // column 2
        {155, {0x81, 0x80, 3}},                           // row 3
        {128, {0, 9, 0, 0, 0x82}},                        // position 2 of 1 table
        {182, {0, 0, 0, 0, 0, 0, 7, 0xFF, 0xFF}},         // no final terminator
        {182, {0, 0, 0, 0, 0, 0, 7}},                     // no terminator at all
        {182, {0, 0, 0, 0, 0, 0, 7, 0xFF, 0xFF, 1, 0xFF, 0xFF}}, // a second table that is not there
        {182, {0, 3, 0xFF, 0xFF, 0xFF}},                  // row 3
        {182, {0, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF}},   // column 2
    };
    for (const auto& [opcode, body] : refused) {
        HandlerFixture f;
        OneTable(f);
        const std::string before = f.Snapshot();
        EXPECT_EQ(f.Send(opcode, body), HandlerStatus::Error) << opcode;
        EXPECT_EQ(f.Snapshot(), before) << opcode;
    }
}

TEST(ValueTableMessagesTest, EveryCutBodyIsAnErrorThatChangesNothing)
{
    const std::vector<std::pair<int, std::vector<uint8_t>>> messages = {
        {128, {0, 9, 0, 0, 0x7F}}, {169, {1, 0, 0, 0, 2, 1, 0, 0, 0, 7, 1, 0, 0, 0, 8, 3, 1, 0, 0, 0, 4}},
        {188, {128}}, {164, {128, 0, 129}}, {147, {128, 0}}, {189, {0, 0, 0, 9, 129, 0}}, {185, {128, 128, 1}},
        {190, {128, 129, 0, 0, 9, 0}}, {181, {0, 0}}, {139, {0, 0, 0x80}}, {155, {0x81, 0x80, 0}},
    };
    for (const auto& [opcode, body] : messages) {
        for (size_t cut = 0; cut < body.size(); ++cut) {
            HandlerFixture f;
            OneTable(f);
            const std::string before = f.Snapshot();
            const std::vector<uint8_t> cutBody(body.begin(), body.begin() + ptrdiff_t(cut));
            EXPECT_EQ(f.Send(opcode, cutBody), HandlerStatus::Error) << opcode << " cut at " << cut;
            EXPECT_EQ(f.Snapshot(), before) << opcode << " cut at " << cut;
        }
        HandlerFixture whole;
        OneTable(whole);
        EXPECT_EQ(whole.Send(opcode, body), HandlerStatus::Handled) << opcode;
    }
}

// The python model in tools/ applies random message sequences on its own; after every message
// the tables here must read the same, and refused messages must be refused here too.
TEST(ValueTableMessagesTest, RandomSequencesAgreeWithTheIndependentModel)
{
    for (int seed : {1, 2, 3}) {
        const std::string command =
            "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py value-table-cases " + std::to_string(seed) + " 500";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        HandlerFixture f;
        int messages = 0;
        std::string line;
        for (int c; (c = fgetc(pipe.get())) != EOF;) {
            if (c != '\n') {
                line.push_back(char(c));
                continue;
            }
            std::istringstream in(line);
            int opcode = 0, status = 0;
            std::string hex;
            in >> opcode >> hex >> status;
            std::string expected;
            std::getline(in >> std::ws, expected);
            ASSERT_FALSE(in.bad()) << line;
            std::vector<uint8_t> body;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            const HandlerStatus got = f.Send(opcode, body);
            ASSERT_EQ(int(got), status) << "seed " << seed << ": " << line;
            ASSERT_EQ(DumpTables(f.context.valueTables), expected) << "seed " << seed << ": " << line;
            ++messages;
            line.clear();
        }
        EXPECT_EQ(messages, 500) << "seed " << seed;
    }
}
