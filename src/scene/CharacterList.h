#pragma once

#include <cstddef>
#include <vector>

namespace hvn {

class Character;

// The client's list of the characters the login and the new-scene message made, which other
// parts of the client walk. A character may be listed more than once. Main thread only.
class CharacterList {
public:
    // The process-wide list.
    [[nodiscard]] static CharacterList& Global();

    void Add(Character* character) { m_entries.push_back(character); }
    // Takes every occurrence of the character out, the other entries keeping their order; answers
    // how many went.
    size_t RemoveAll(const Character* character);
    [[nodiscard]] bool Contains(const Character* character) const;
    [[nodiscard]] const std::vector<Character*>& Entries() const { return m_entries; }
    void Clear() { m_entries.clear(); }

private:
    std::vector<Character*> m_entries;
};

// Held by a listed character as its last member, so that when the character ends it leaves the
// list before any other part of it goes: nothing that walks the list can meet it half destroyed.
class CharacterListMembership {
public:
    explicit CharacterListMembership(const Character* owner, CharacterList& list = CharacterList::Global())
        : m_owner(owner)
        , m_list(list)
    {
    }
    ~CharacterListMembership() { m_list.RemoveAll(m_owner); }
    CharacterListMembership(const CharacterListMembership&) = delete;
    CharacterListMembership& operator=(const CharacterListMembership&) = delete;

private:
    const Character* m_owner;
    CharacterList& m_list;
};

} // namespace hvn
