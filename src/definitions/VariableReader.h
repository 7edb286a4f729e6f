#pragma once

#include <cstdint>

namespace hvn {

// The client-variable values that visibility and transform tests read. The variable system
// implements it over its variable domain, resolving ids through the registry; an id that names
// nothing answers 0.
//
// Main thread only.
class VariableReader {
public:
    virtual ~VariableReader() = default;
    // The 32-bit value of client variable `variableId`.
    [[nodiscard]] virtual int32_t VariableValue(int32_t variableId) = 0;
    // The value of variable bit range `variableBitId`.
    [[nodiscard]] virtual int32_t VariableBitValue(int32_t variableBitId) = 0;
};

} // namespace hvn
