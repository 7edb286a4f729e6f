#pragma once

#include "definitions/ValueTypeCatalog.h"

namespace hvn {

// The value types of the variable registry as the definition records look them up: by key
// character, by id, and the wire reader of a base type. Stateless over VarTypeRegistry, which
// must be built before the catalog answers anything.
//
// Main thread (installation); lookups may come from any thread once the registry is built.
class VarTypeCatalog final : public ValueTypeCatalog {
public:
    const VarBaseType* ByCharacter(uint8_t character) const override;
    const VarBaseType* ById(int32_t id) const override;
    int32_t IdByCharacter(uint8_t character) const override;
    void ReadValue(const VarBaseType& type, TypedValue& out, PacketBuffer& in) const override;

    // The one catalog of the process, for ValueTypeCatalog::Install.
    [[nodiscard]] static const VarTypeCatalog& Instance();
};

} // namespace hvn
