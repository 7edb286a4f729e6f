#pragma once

#include "definitions/Definition.h"
#include "definitions/TypedDefinitionManager.h"

#include <cstdint>
#include <memory>

namespace hvn {

// The variable kinds and the definition type whose records are the variables of each kind.
struct VariableKind {
    uint8_t kind;
    int32_t typeNumber;
};
inline constexpr VariableKind kVariableKinds[] = {
    { 0, 60 }, { 1, 61 }, { 2, 62 }, { 5, 65 }, { 6, 66 }, { 7, 67 }, { 9, 80 },
};
// Null for a kind that is not registered.
[[nodiscard]] const VariableKind* FindVariableKind(uint8_t kind);

// One client variable (types 60, 61, 62, 65, 66, 67 and 80): its kind, value type, persistence
// class and a second three-valued setting.
class VariableDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;

    // Takes the kind from its manager when that is a variable manager.
    VariableDefinition(DefinitionTypeManager* manager, int32_t id);

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    const VariableKind* kind = nullptr;
    // The variable-type registry's id of the value type; -1 for none.
    int32_t valueTypeId = -1;
    // 0, 1 or 2; a record byte above 2 leaves the setting as it was.
    uint8_t persistenceClass = 0;
    uint8_t settingB = 0;
    int32_t number110 = 0;
    bool flag7 = true;
};

// The manager of one variable type: it holds the kind its records copy.
class VariableDefinitionManager final : public TypedDefinitionManager<VariableDefinition> {
public:
    VariableDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                              const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                              const VariableKind* variableKind)
        : TypedDefinitionManager(kind, source, archive, descriptor, capacity)
        , m_kind(variableKind)
    {
    }
    [[nodiscard]] const VariableKind* Kind() const { return m_kind; }

private:
    const VariableKind* m_kind;
};

// Finds the variable record of a kind and id for the variable bits: the registry's lookup.
class VariableResolver {
public:
    virtual ~VariableResolver() = default;
    // The record's reference (empty when there is none yet) with its status.
    [[nodiscard]] virtual SharedRef<VariableDefinition> FindVariable(const VariableKind& kind, int32_t id) = 0;
};

// A bit range of another variable (type 69).
class VariableBitDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 8192;
    using Definition::Definition;

    // Opcode 1 answers Pending while the variable it names is not available (an unknown kind
    // never is); the record is then decoded again later.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    SharedRef<VariableDefinition> variable;
    int32_t lowBit = 0;
    int32_t highBit = 0;
};

// The manager of variable bits: it reaches the variables through the resolver.
class VariableBitDefinitionManager final : public TypedDefinitionManager<VariableBitDefinition> {
public:
    VariableBitDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                                 const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                                 VariableResolver* resolver)
        : TypedDefinitionManager(kind, source, archive, descriptor, capacity)
        , m_resolver(resolver)
    {
    }
    // The same with a resolver the manager owns.
    VariableBitDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                                 const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                                 std::unique_ptr<VariableResolver> resolver)
        : TypedDefinitionManager(kind, source, archive, descriptor, capacity)
        , m_resolver(resolver.get())
        , m_ownedResolver(std::move(resolver))
    {
    }
    [[nodiscard]] VariableResolver* Resolver() const { return m_resolver; }

private:
    VariableResolver* m_resolver;
    std::unique_ptr<VariableResolver> m_ownedResolver;
};

} // namespace hvn
