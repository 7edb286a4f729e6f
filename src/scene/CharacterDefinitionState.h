#pragma once

#include "core/SharedPtr.h"
#include "definitions/TransformableDefinition.h"

#include <cstdint>

namespace hvn {

class ConfigDefinitions;

// Where a character finds the definition of an id.
class CharacterDefinitionLookup {
public:
    virtual ~CharacterDefinitionLookup() = default;
    // Empty while the definitions are not ready and for an unknown id.
    [[nodiscard]] virtual SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const = 0;
};

// The lookup through the definition registry (type 9), which answers nothing until it is ready.
class RegistryCharacterDefinitions final : public CharacterDefinitionLookup {
public:
    static constexpr uint32_t kCharacterType = 9;

    explicit RegistryCharacterDefinitions(const ConfigDefinitions* registry)
        : m_registry(registry)
    {
    }
    [[nodiscard]] SharedPtr<TransformableDefinition> FindCharacterDefinition(int32_t id) const override;

private:
    const ConfigDefinitions* m_registry;
};

// What a refresh calls back into on the character.
class CharacterDefinitionHost {
public:
    virtual ~CharacterDefinitionHost() = default;
    // The variant of `definition` that the character's variables select; `noVariant` set when
    // they select none.
    [[nodiscard]] virtual SharedPtr<TransformableDefinition> ResolveVariantDefinition(
        const SharedPtr<TransformableDefinition>& definition, bool& noVariant) = 0;
    // The character stops showing anything.
    virtual void Dispose() = 0;
    // The character takes on its active definition.
    virtual void ApplyDefinition() = 0;
};

// The definition a character shows: its id (-1: none), the definition of that id and the
// active definition, the variant the client variables currently select. Main thread only.
struct CharacterDefinitionState {
    int32_t id { -1 };
    SharedPtr<TransformableDefinition> definition;
    SharedPtr<TransformableDefinition> active;

    // Re-reads the definition and its variant: nothing for id -1; without a definition (also
    // while the definitions are not ready) the definition reference empties and the active one is
    // kept; when the variables select no variant the character is disposed; otherwise the
    // character applies the new active definition.
    void RefreshDefinition(const CharacterDefinitionLookup& lookup, CharacterDefinitionHost& host);
};

} // namespace hvn
