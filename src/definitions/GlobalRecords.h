#pragma once

#include "core/Vector.h"
#include "definitions/RuleCondition.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class PacketBuffer;

// The client-wide settings of the global-records archive: one record per group (1, 3, 4, 6, 7, 9,
// 10, 12), each an opcode stream closed by opcode 0; an opcode a group does not list has no
// payload and is skipped. A decoder answers false for a record that runs past its bytes or names
// an entry outside its own lists; the record is then not used.
//
// Filled on the main thread by the registry's loader task; read-only afterwards.

struct GlobalRecord1 {
    int32_t first = -1;
    int32_t second = -1;
};

struct GlobalRecord4 {
    int32_t value = -1;
};

struct GlobalRecord12 {
    int32_t first = -1;
    int32_t second = -1;
};

struct GlobalRecord10 {
    static constexpr int32_t kColumns = 3;
    static constexpr int32_t kRows = 5;
    std::array<int32_t, 7> scalars {};
    // grid[column][row]
    std::array<std::array<int32_t, kRows>, kColumns> grid {};
};

struct GlobalRecord6 {
    Vector<uint32_t> slots;
    Vector<int32_t> marks;
    Vector<uint32_t> third;
    Vector<uint32_t> fourth;
    int32_t firstByte = -1;
    int32_t secondByte = -1;
    int32_t zeroSlots = 0;
    int32_t twoSlots = 0;
};

struct GlobalRecord7 {
    // c1 to c4 (any kind) and c5 to c7 (flag lists); null where the record gives none.
    std::array<std::unique_ptr<RuleCondition>, 4> conditions;
    std::array<std::unique_ptr<RuleCondition>, 3> flagLists;
    int32_t a = 0;
    int32_t b = 0;
    bool flag = false;
};

struct GlobalRecord3 {
    static constexpr int32_t kListEntries = 10;
    static constexpr int32_t kListSlots = 4;
    // One list table: a value and a list of values for each of 10 entries and 4 slots.
    struct ListTable {
        std::array<std::array<uint16_t, kListSlots>, kListEntries> values {};
        std::array<std::array<Vector<uint16_t>, kListSlots>, kListEntries> lists;
    };

    int32_t pairCount = 4;
    Vector<int32_t> firstValues;
    Vector<int32_t> secondValues;
    int32_t byteA = 4;
    int32_t byteB = 4;
    int32_t byteC = 7;
    int32_t smartValue = -1;
    int32_t colour24A = -1;
    int32_t colour24B = -1;
    bool flag1 = true;
    int32_t shortValue = -1;
    int32_t shortCompanion = 0;
    ListTable listTable1;
    ListTable listTable2;
    bool flag2 = true;
    int32_t byteE = 2;
    bool flag3 = true;
    int32_t byteF = 3;
    bool flag4 = false;
    uint32_t colour1 = 0xFFFF00;
    uint32_t colour2 = 0xFFFFFF;
    uint32_t colour3 = 0x00FF80;
    int32_t shortPairFirst = -1;
    int32_t shortPairSecond = -1;
    int32_t byteG = 100;
    std::array<int32_t, 15> block { -1, -1, -1, -1, -1, -1, 0, 0, -1, -1, -1, -1, -1, -1, -1 };
    int32_t lastValue = -1;
};

// One stat of the stat configuration. A capped stat's threshold value is ten times the
// experience threshold of its cap (0 when the cap is the first level); an uncapped stat has -1
// for both the threshold value and the cap level.
struct StatEntry {
    uint32_t id = 0;
    uint32_t maximum = 0;
    bool capped = false;
    bool secondFlag = false;
    int32_t thresholdValue = -1;
    int32_t capLevel = -1;
    // The stat's own table in the configuration's table list; -1 for the shared default table.
    int32_t tableIndex = -1;
    int32_t step = 1;
};

// Group 9: the stats by id and the level-threshold tables they use.
struct StatConfiguration {
    Vector<StatEntry> stats;
    std::vector<Vector<uint32_t>> tables;

    // The thresholds a stat is measured against: its own table or the shared default.
    [[nodiscard]] const Vector<uint32_t>& TableOf(const StatEntry& stat) const;
};

[[nodiscard]] bool DecodeGlobalRecord1(PacketBuffer& in, GlobalRecord1& out);
[[nodiscard]] bool DecodeGlobalRecord3(PacketBuffer& in, GlobalRecord3& out);
[[nodiscard]] bool DecodeGlobalRecord4(PacketBuffer& in, GlobalRecord4& out);
[[nodiscard]] bool DecodeGlobalRecord6(PacketBuffer& in, GlobalRecord6& out);
[[nodiscard]] bool DecodeGlobalRecord7(PacketBuffer& in, GlobalRecord7& out);
[[nodiscard]] bool DecodeStatConfiguration(PacketBuffer& in, StatConfiguration& out);
[[nodiscard]] bool DecodeGlobalRecord10(PacketBuffer& in, GlobalRecord10& out);
[[nodiscard]] bool DecodeGlobalRecord12(PacketBuffer& in, GlobalRecord12& out);

// The eight records as the registry keeps them; null until their group has been decoded.
struct GlobalRecords {
    static constexpr std::array<uint32_t, 8> kGroups = { 1, 3, 4, 6, 7, 9, 10, 12 };

    std::unique_ptr<GlobalRecord1> record1;
    std::unique_ptr<GlobalRecord3> record3;
    std::unique_ptr<GlobalRecord4> record4;
    std::unique_ptr<GlobalRecord6> record6;
    std::unique_ptr<GlobalRecord7> record7;
    std::unique_ptr<StatConfiguration> stats;
    std::unique_ptr<GlobalRecord10> record10;
    std::unique_ptr<GlobalRecord12> record12;

    // Decodes the group's record and, when it decodes, replaces the kept one. False for a record
    // that does not decode (the kept one stays) and for a group that holds no global record.
    [[nodiscard]] bool Decode(uint32_t group, const uint8_t* bytes, size_t length);
    void Clear();
};

} // namespace hvn
