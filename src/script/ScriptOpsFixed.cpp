/*
 * Serves a whole family of opcodes whose effect is fixed: drop some operands, push some constants,
 * or fail. The opcode lists are tied to their effects in one table of groups. That table is turned
 * into an array indexed by opcode on first use, and the handler applies the effect found for the
 * instruction at pc. The opcode visitor walks the same groups, so moving an opcode between lists
 * needs no change to the code.
 */
#include "script/ScriptOps.h"

#include "script/ScriptOpTable.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"

#include <array>
#include <span>

namespace hvn {

namespace {

// 165 and 511, which have no operation at all, keep the opcode table's shared NoHandler.
enum class FixedOutcome : uint8_t { Ok, Fail };

// What one of these operations does: the ints and objects it drops, the ints it pushes (deepest
// first) and how it ends.
struct FixedEffect {
    uint8_t ints;
    uint8_t objects;
    uint8_t pushCount;
    // Five is the longest push list in the groups. Slots past pushCount stay 0 and are not read.
    std::array<int32_t, 5> pushes;
    FixedOutcome outcome;
};

// The span does not own its opcodes. It points into the constant lists below, which live as long
// as the program.
struct FixedGroup {
    FixedEffect effect;
    std::span<const uint16_t> opcodes;
};

// Builds an effect that ends in Ok. The list may hold at most five values, the size of pushes, and
// its first value ends up deepest on the stack.
constexpr FixedEffect Pushes(uint8_t ints, uint8_t objects, std::initializer_list<int32_t> values)
{
    FixedEffect effect { ints, objects, uint8_t(values.size()), {}, FixedOutcome::Ok };
    size_t i = 0;
    for (int32_t v : values)
        effect.pushes[i++] = v;
    return effect;
}

// Operations that have nothing to do on this client (459 and 1628 would only look up the input
// dispatcher, which has no effect) and the retired ones.
constexpr uint16_t kNothing[] = { 324, 623, 624, 701, 787, 801, 1295, 1628, 1731, 451, 987, 708, 1046 };
// The order inside a list has no meaning, but an opcode belongs in one list only: if it stood in
// two, the later group in kGroups would win the lookup and the opcode would be visited twice.
constexpr uint16_t kZero[] = { 48, 54, 79, 149, 199, 277, 287, 297, 303, 351, 430, 459, 522, 539, 596, 611,
                               796, 809, 911, 917, 958, 980, 1083, 1091, 1135, 1209, 1313, 1336, 1361, 1397,
                               1464, 1585, 1607, 1641, 1652, 1705, 1467, 301, 1084, 1493, 968, 1391, 1136, 964 };
constexpr uint16_t kOne[] = { 23, 106, 186, 412, 521, 903, 914, 921, 1174, 1440, 1462, 1264 };
constexpr uint16_t kMinusOne[] = { 505, 63, 234, 1483, 1014, 1085, 1332, 625, 760, 1471, 360, 1138, 253 };
constexpr uint16_t kHundred[] = { 947 };
constexpr uint16_t k512[] = { 80 };
constexpr uint16_t k2048[] = { 1759 };
constexpr uint16_t k4096[] = { 1497 };
// Leaves -1 on top with 1 below it.
constexpr uint16_t kOneThenMinusOne[] = { 969 };
constexpr uint16_t kDropInt[] = { 197, 290, 313, 346, 370, 382, 410, 721, 939, 1053, 1113, 1251, 1288, 1324,
                                  1344, 1369, 1380, 1470, 1513, 1550, 1647, 739, 298, 1225 };
constexpr uint16_t kIntToZero[] = { 769, 477 };
constexpr uint16_t kIntToMinusOne[] = { 504, 636, 664, 668, 353 };
// 3 is the refusal code that graphics option writes answer.
constexpr uint16_t kIntToRefused[] = { 122, 282, 553, 673, 831, 1230, 1507, 1588, 1593, 1676, 1772 };
constexpr uint16_t kDropTwoInts[] = { 30, 897, 1518, 433, 342 };
constexpr uint16_t kTwoIntsToZero[] = { 1622, 1669 };
constexpr uint16_t kTwoIntsToMinusOne[] = { 1375 };
constexpr uint16_t kTwoIntsToTwoMinusOnes[] = { 1036 };
constexpr uint16_t kTwoIntsToFiveMinusOnes[] = { 343, 1547 };
constexpr uint16_t kDropThreeInts[] = { 1175 };
constexpr uint16_t kFourIntsToMinusOne[] = { 828 };
constexpr uint16_t kDropFiveInts[] = { 330 };
constexpr uint16_t kDropObject[] = { 1062, 1362, 115, 839, 1296, 1570 };
constexpr uint16_t kObjectToMinusOne[] = { 1186, 1232, 825 };
constexpr uint16_t kTwoObjectsToMinusOne[] = { 730 };
constexpr uint16_t kDropObjectAndInt[] = { 658 };
// The list names give objects before ints, while Pushes takes the int count first: this one is
// Pushes(2, 1, { 0 }).
constexpr uint16_t kObjectTwoIntsToZero[] = { 991, 1394 };
constexpr uint16_t kTwoObjectsTwoIntsToZero[] = { 1025 };
constexpr uint16_t kThreeObjectsThreeIntsToZero[] = { 937 };
// These raise a script error without touching either stack.
constexpr uint16_t kFail[] = { 1373, 567, 929, 1758, 68, 1426 };

// EffectByOpcode keeps pointers to the effects in here, so this table must have static lifetime.
// The last entry is spelled out in full because Pushes can only build effects that succeed.
const FixedGroup kGroups[] = {
    { Pushes(0, 0, {}), kNothing },
    { Pushes(0, 0, { 0 }), kZero },
    { Pushes(0, 0, { 1 }), kOne },
    { Pushes(0, 0, { -1 }), kMinusOne },
    { Pushes(0, 0, { 100 }), kHundred },
    { Pushes(0, 0, { 512 }), k512 },
    { Pushes(0, 0, { 2048 }), k2048 },
    { Pushes(0, 0, { 4096 }), k4096 },
    { Pushes(0, 0, { 1, -1 }), kOneThenMinusOne },
    { Pushes(1, 0, {}), kDropInt },
    { Pushes(1, 0, { 0 }), kIntToZero },
    { Pushes(1, 0, { -1 }), kIntToMinusOne },
    { Pushes(1, 0, { 3 }), kIntToRefused },
    { Pushes(2, 0, {}), kDropTwoInts },
    { Pushes(2, 0, { 0 }), kTwoIntsToZero },
    { Pushes(2, 0, { -1 }), kTwoIntsToMinusOne },
    { Pushes(2, 0, { -1, -1 }), kTwoIntsToTwoMinusOnes },
    { Pushes(2, 0, { -1, -1, -1, -1, -1 }), kTwoIntsToFiveMinusOnes },
    { Pushes(3, 0, {}), kDropThreeInts },
    { Pushes(4, 0, { -1 }), kFourIntsToMinusOne },
    { Pushes(5, 0, {}), kDropFiveInts },
    { Pushes(0, 1, {}), kDropObject },
    { Pushes(0, 1, { -1 }), kObjectToMinusOne },
    { Pushes(0, 2, { -1 }), kTwoObjectsToMinusOne },
    { Pushes(1, 1, {}), kDropObjectAndInt },
    { Pushes(2, 1, { 0 }), kObjectTwoIntsToZero },
    { Pushes(2, 2, { 0 }), kTwoObjectsTwoIntsToZero },
    { Pushes(3, 3, { 0 }), kThreeObjectsThreeIntsToZero },
    { { 0, 0, 0, {}, FixedOutcome::Fail }, kFail },
};

// Opcode -> its effect, null for opcodes outside this family. Built on first use.
const std::array<const FixedEffect*, ScriptOpTable::kOpcodeCount>& EffectByOpcode()
{
    static const auto table = [] {
        // The empty braces set each entry to null, which is how opcodes in none of the groups are
        // recognised later.
        std::array<const FixedEffect*, ScriptOpTable::kOpcodeCount> out {};
        for (const FixedGroup& group : kGroups)
            for (uint16_t opcode : group.opcodes)
                out[opcode] = &group.effect;
        return out;
    }();
    return table;
}

} // namespace

namespace ScriptOp {

const ScriptStatus* FixedAnswer(KilnApp*, ScriptVMState& state)
{
    // pc must lie inside the script before it is used as an index into opcodes below.
    if (!state.script || state.pc < 0 || state.pc >= state.script->InstructionCount())
        return ScriptError::Raise();
    // The remainder keeps the index inside the table whatever opcode value the script holds.
    const FixedEffect* effect = EffectByOpcode()[state.script->opcodes[size_t(state.pc)] % ScriptOpTable::kOpcodeCount];
    if (effect == nullptr)
        return ScriptStatuses::NoHandler();
    // Failure is settled before any operand is dropped, so the stacks stay as they were.
    switch (effect->outcome) {
    case FixedOutcome::Fail:
        return ScriptError::Raise();
    case FixedOutcome::Ok:
        break;
    }
    // Both counts are checked before either is lowered, so a shortage on one stack leaves the
    // other intact and neither count can fall below zero.
    if (state.intCount < effect->ints || state.objectCount < effect->objects)
        return ScriptError::Raise();
    // Operands are dropped by lowering the counts alone; their values are not looked at. Opcode
    // 343 with 6 ints on the stack goes down to 4 and, after its five pushes of -1, ends at 9.
    state.intCount -= effect->ints;
    state.objectCount -= effect->objects;
    for (uint8_t i = 0; i < effect->pushCount; ++i)
        if (!state.PushInt(effect->pushes[i]))
            return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

// Calls visit once per listed opcode, in group order and not in numeric order, so the first one is
// 324. The context pointer is passed through untouched.
void ForEachFixedAnswerOpcode(void (*visit)(uint16_t opcode, void* context), void* context)
{
    for (const FixedGroup& group : kGroups)
        for (uint16_t opcode : group.opcodes)
            visit(opcode, context);
}

} // namespace ScriptOp

} // namespace hvn
