#pragma once

#include "script/Forward.h"

#include <array>
#include <cstdint>

namespace hvn {

// An operation: runs the current instruction of the state and answers one of the static statuses.
// Main thread only. The application may be null in tests of operations that do not use it.
using ScriptHandler = const ScriptStatus* (*)(KilnApp* app, ScriptVMState& state);

struct ScriptOpEntry {
    ScriptHandler handler = nullptr;
    uint16_t opcode = 0;
    // 1 when the instruction carries a 32-bit operand in the file, else one byte.
    uint8_t wide = 0;
};

// The process-wide opcode table: one entry per opcode 0..1797, every entry with a handler
// (opcodes without an operation share NoHandler), filled once and read-only afterwards.
class ScriptOpTable {
public:
    static constexpr uint32_t kOpcodeCount = 1798;
    static constexpr uint32_t kWideCount = 38;
    using Table = std::array<ScriptOpEntry, kOpcodeCount>;

    // The filled table. The first call fills it (main thread, during start-up).
    [[nodiscard]] static const Table& Entries();
    // The table as built, for callers that want a copy with some entries replaced.
    [[nodiscard]] static Table Build();
    [[nodiscard]] static bool IsWide(uint32_t opcode);
    // The handler of the opcodes that have no operation: it ends the run with NoHandler.
    static const ScriptStatus* NoHandler(KilnApp* app, ScriptVMState& state);
};

// Opcodes the decoder, the interpreter or the operations name.
namespace ScriptOpcode {
inline constexpr uint16_t kPushVar = 1199;
inline constexpr uint16_t kPopVar = 255;
inline constexpr uint16_t kPushVarBits = 709;
inline constexpr uint16_t kPopVarBits = 1282;
inline constexpr uint16_t kPushConstant = 518;
inline constexpr uint16_t kPushIntConstant = 1716;
inline constexpr uint16_t kPushLongConstant = 687;
inline constexpr uint16_t kGosub = 215;
inline constexpr uint16_t kReturn = 1586;
inline constexpr uint16_t kNone = 1798;
} // namespace ScriptOpcode

} // namespace hvn
