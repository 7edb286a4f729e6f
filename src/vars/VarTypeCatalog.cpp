/*
 * Adapts the value type registry to the interface the definition records use, passing on base
 * types and ids and leaving the reading of values to ReadVarValue.
 */
#include "vars/VarTypeCatalog.h"

#include "vars/VarType.h"
#include "vars/VarValue.h"

namespace hvn {

const VarBaseType* VarTypeCatalog::ByCharacter(uint8_t character) const
{
    const VarType* type = VarTypeRegistry::FindByKey(character);
    return type ? type->baseType : nullptr;
}

const VarBaseType* VarTypeCatalog::ById(int32_t id) const
{
    const VarType* type = VarTypeRegistry::FindById(id);
    return type ? type->baseType : nullptr;
}

int32_t VarTypeCatalog::IdByCharacter(uint8_t character) const
{
    // The key 0x3F gives 126, never 127, because the registry keeps the first type for a key.
    const VarType* type = VarTypeRegistry::FindByKey(character);
    return type ? type->id : -1;
}

void VarTypeCatalog::ReadValue(const VarBaseType& type, TypedValue& out, PacketBuffer& in) const
{
    ReadVarValue(type, out, in);
}

const VarTypeCatalog& VarTypeCatalog::Instance()
{
    // Constructed on the first call, and only once even if threads race to it.
    static const VarTypeCatalog catalog;
    return catalog;
}

} // namespace hvn
