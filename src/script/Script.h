#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "vars/VarDomain.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace hvn {

// An operand that needs more than an integer: a long or string constant, or a variable reference
// resolved when the script was decoded. The variable's value is read at run time.
struct ResolvedOperand {
    enum class Kind : int32_t { None = -1, LongConstant = 0, StringConstant = 1, Variable = 3, VariableBits = 4 };

    Kind kind = Kind::None;
    int64_t longValue = 0;
    String text;
    // Variable: the variable and whether the lookup found one (an unresolved reference ends the
    // run that meets it, not the decode).
    VarRef variable;
    VarBitRef bits;
    bool resolved = false;
};

// One decoded client script. Built by ScriptDecoder, shared by the cache, the runs executing it and
// the call frames of its callers. Immutable after decoding. Main thread only.
class Script {
public:
    // Instructions are addressed by a 16-bit index in the operand map, so no script holds more.
    static constexpr int32_t kMaxInstructions = 65536;

    uint32_t id = 0;
    String name;
    std::vector<uint16_t> opcodes;
    std::vector<int32_t> operands;
    std::unordered_map<uint16_t, ResolvedOperand> resolved;
    int32_t intLocalCount = 0;
    int32_t objectLocalCount = 0;
    int32_t longLocalCount = 0;
    int32_t intArgumentCount = 0;
    int32_t objectArgumentCount = 0;
    int32_t longArgumentCount = 0;
    // Switch tables in file order: key -> jump offset.
    std::vector<std::unordered_map<int32_t, int32_t>> switchTables;
    // The interpreter's form of each instruction plus an end marker, made by the runner on the
    // script's first run for the operation table named by formsTable, and made again when a
    // runner with another table runs it. Main thread only; instructions do not change once the
    // script has run.
    std::vector<uint8_t> forms;
    const void* formsTable = nullptr;

    [[nodiscard]] int32_t InstructionCount() const { return int32_t(opcodes.size()); }
    // The entry of an instruction, or null.
    [[nodiscard]] const ResolvedOperand* Resolved(int32_t pc) const
    {
        auto it = resolved.find(uint16_t(pc));
        return it == resolved.end() ? nullptr : &it->second;
    }
};

using ScriptRef = SharedPtr<Script>;

// A new, empty script record from the 1,024-record pool (from the heap once the pool is taken).
// Any thread; the pool takes its mutex.
[[nodiscard]] ScriptRef MakeScriptRecord();

} // namespace hvn
