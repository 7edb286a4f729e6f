#pragma once

#include "vars/VarDomain.h"

namespace hvn {

class Character;

// The client variables a character carries for itself, apart from the client's global store.
// Code that resolves variables and bit ranges can be handed this domain or a global one alike.
// It starts empty; a variable never set reads as its type's default. Main thread only.
class CharacterVarDomain final : public VarDomain {
public:
    explicit CharacterVarDomain(Character* owner = nullptr)
        : m_owner(owner)
    {
    }
    ~CharacterVarDomain() override = default;

    // The character the variables belong to; set by the character, read by nothing here.
    [[nodiscard]] Character* Owner() const { return m_owner; }
    void SetOwner(Character* owner) { m_owner = owner; }

private:
    Character* m_owner;
};

} // namespace hvn
