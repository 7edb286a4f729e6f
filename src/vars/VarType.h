#pragma once

#include "core/AnyValue.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// One value type: its id (0..133), the one-byte key code definition records store, its base type
// and its default value.
struct VarType {
    int32_t id = -1;
    uint32_t keyCode = 0;
    const VarBaseType* baseType = nullptr;
    TypedValue defaultValue;
};

// The 102 value types, looked up by id or by key code. Build fills it once; nothing is added
// later. The first type registered for an id or a key keeps it (ids 126 and 127 share the key
// 0x3F, which finds 126).
//
// Build runs on the main thread during start-up; lookups afterwards are read-only and may come
// from any thread. String defaults are built on the thread that runs Build.
class VarTypeRegistry {
public:
    static constexpr int32_t kMaxId = 133;
    static constexpr size_t kTypeCount = 102;

    // Creates the value types once; later calls do nothing.
    static void Build();
    // Null when no value type has the id or key (or before Build).
    [[nodiscard]] static const VarType* FindById(int32_t id);
    [[nodiscard]] static const VarType* FindByKey(uint8_t key);
    // How many value types are registered (102 after Build).
    [[nodiscard]] static size_t Count();
    // The types of ids 0 and 1, which the domains' default rules compare against.
    [[nodiscard]] static const VarType* Type0() { return FindById(0); }
    [[nodiscard]] static const VarType* Type1() { return FindById(1); }
};

// The script machine's object stack: 1000 cells and a depth. Constructed with every cell empty.
struct TypedValueStack {
    static constexpr size_t kCapacity = 1000;
    std::array<TypedValue, kCapacity> cells {};
    int32_t depth = 0;
};

} // namespace hvn
