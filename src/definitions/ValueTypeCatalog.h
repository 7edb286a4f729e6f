#pragma once

#include <cstdint>

namespace hvn {

class PacketBuffer;
struct TypedValue;
struct VarBaseType;

// The value types that key maps and data tables name by a one-byte type character or a numeric
// id. The variable system owns the registry of value types; it installs a catalog here that
// answers a type's base type and reads one value of it from a record. Until one is installed
// every type is unknown.
//
// Install on the main thread at start-up, before definitions are decoded; lookups afterwards may
// come from any thread.
class ValueTypeCatalog {
public:
    virtual ~ValueTypeCatalog() = default;
    // Null when no value type has the character or id.
    [[nodiscard]] virtual const VarBaseType* ByCharacter(uint8_t character) const = 0;
    [[nodiscard]] virtual const VarBaseType* ById(int32_t id) const = 0;
    // The id of the value type with the character; -1 when no type has it.
    [[nodiscard]] virtual int32_t IdByCharacter(uint8_t character) const = 0;
    // Reads one value of the base type at the position into out; a short record sets the
    // buffer's error flag.
    virtual void ReadValue(const VarBaseType& type, TypedValue& out, PacketBuffer& in) const = 0;

    // The installed catalog, or null. The catalog outlives every definition that uses it.
    static void Install(const ValueTypeCatalog* catalog);
    [[nodiscard]] static const ValueTypeCatalog* Installed();
};

} // namespace hvn
