#pragma once

#include "core/SharedPtr.h"
#include "handlers/PlayerSlot.h"
#include "login/LocalPlayerInfo.h"
#include "net/MessageTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

class Character;
class CharacterDeclutter;
class PacketBuffer;
class Scene;
struct CharacterUpdateServices;

using CharacterRef = SharedPtr<Character>;

// The NPC table: characters by their 16-bit index in a chained hash table.
//
// Main thread only.
class EntityHashTable {
public:
    explicit EntityHashTable(uint32_t bucketCount);
    ~EntityHashTable();
    EntityHashTable(const EntityHashTable&) = delete;
    EntityHashTable& operator=(const EntityHashTable&) = delete;

    // Adds or replaces the character of a key.
    void Insert(int32_t key, CharacterRef character);
    // Drops the entry of a key; false when there is none.
    bool Remove(int32_t key);
    // The entry's value, or a static empty reference when the key has none. The bucket is the
    // key taken as unsigned modulo the bucket count.
    [[nodiscard]] const CharacterRef& Find(int32_t key) const;
    [[nodiscard]] uint32_t BucketCount() const { return uint32_t(m_buckets.size()); }
    [[nodiscard]] size_t Size() const { return m_size; }
    // Calls f(key, character) for every entry, bucket by bucket.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (const Entry* head : m_buckets)
            for (const Entry* entry = head; entry != nullptr; entry = entry->next)
                f(entry->key, entry->value);
    }

    // The character update message's list of the characters the server names (message state,
    // CharacterUpdateMessage.cpp).
    static constexpr size_t kKnownCapacity = 1024;
    // The bits of a new character's relative x and z, set by the scene messages.
    int32_t coordinateWidth = 5;
    // Set by the scene messages when a new scene replaces the old one: the next update removes
    // the characters the server drops at once, before it lists new ones.
    bool resetPending = false;
    // Message 31 over this table: the listed characters move, the unlisted go, new ones come
    // placed around the local player, and update blocks change them. The whole body is decoded
    // and checked first: a body that is cut short or carries a coordinate width outside 1..32, more
    // than 1,024 known characters, a parameter slot above 5 or a variable type above 3 is refused
    // (Error) with nothing changed; new characters without the local player's character wait
    // (NotReady). Main thread only.
    [[nodiscard]] HandlerStatus HandleUpdateMessage(CharacterUpdateServices& services, const LocalPlayerInfo* local,
                                                    const SharedPtr<Scene>& scene, int32_t tick, PacketBuffer& body,
                                                    int size);
    [[nodiscard]] int64_t UpdateCounter() const { return m_updateCounter; }
    // Lets every character go (every mode change does): each is taken off its scene node's
    // parent and released (`Character::Release`) before any is dropped, then the entries go and
    // the known list reads -1 in all its entries with a count of 0.
    void Clear();
    [[nodiscard]] size_t KnownCount() const { return m_knownCount; }
    [[nodiscard]] int32_t Known(size_t i) const { return m_known[i]; }
    // Calls f(character) for the known list's characters in list order. The walk ends at the
    // first listed key without a character; the count is read again after every call, so a
    // callback that changes the list is seen. Each call holds its own reference.
    template <typename F>
    void ForEachActive(F&& f) const
    {
        for (size_t i = 0; i < m_knownCount; ++i) {
            CharacterRef character = Find(m_known[i]);
            if (!character)
                return;
            f(character);
        }
    }

private:
    friend class CharacterUpdateApplier;
    struct Entry {
        int32_t key;
        CharacterRef value;
        Entry* next;
    };

    // The key sign-extended, taken unsigned, modulo the bucket count.
    [[nodiscard]] size_t BucketOf(int32_t key) const { return size_t(uint64_t(int64_t(key)) % m_buckets.size()); }

    std::vector<Entry*> m_buckets;
    size_t m_size = 0;
    int64_t m_updateCounter = 0;
    std::array<int32_t, kKnownCapacity> m_known {};
    size_t m_knownCount = 0;
};

// The player table: a fixed array of player slots indexed by the player's index, the local list
// (slots whose player has a character), the external list (known players outside the local
// area) and the players queued for an update block by the message being handled.
//
// Main thread only.
class EntityTable final : public PlayerEntitySlots {
public:
    static constexpr uint32_t kPlayerSlots = 2048;

    explicit EntityTable(uint32_t capacity = kPlayerSlots) : m_slots(capacity) {}
    // Lets every player go as Clear does: a scene may outlive the table.
    ~EntityTable() override { Clear(); }
    EntityTable(const EntityTable&) = delete;
    EntityTable& operator=(const EntityTable&) = delete;

    // Gives the slot of an index its character, making the slot when there is none; false, with
    // nothing stored, for an index outside the table.
    bool Set(int32_t index, CharacterRef character);
    // The slot's character; the static empty reference for an empty slot or an index outside
    // the table.
    [[nodiscard]] const CharacterRef& Slot(int32_t index) const;
    [[nodiscard]] const CharacterRef& PlayerSlot(int32_t index) const override { return Slot(index); }
    [[nodiscard]] uint32_t Capacity() const { return uint32_t(m_slots.size()); }

    // The slot record of an index; null when the player is not known or the index is outside
    // the table.
    [[nodiscard]] hvn::PlayerSlot* SlotRecord(int32_t index);
    [[nodiscard]] const hvn::PlayerSlot* SlotRecord(int32_t index) const;
    // Makes the slot of an index 1..capacity-1 known (index 0 is never a player); null outside.
    hvn::PlayerSlot* MakeSlot(int32_t index);
    // Lets every player go, in index order: taken off its node's parent, released
    // (`Character::Release`), then the slot and its record emptied; the lists are emptied too.
    void Clear();
    // Sorts the known indices 1.. into the local and external lists by whether their slot has a
    // character; each slot's skipped-this flag becomes its skipped-last flag.
    void RebuildLists();
    [[nodiscard]] const std::vector<int32_t>& LocalList() const { return m_local; }
    // Calls f(character) for every index of the local list, in list order, whose slot has a
    // character; other indices are skipped. The list is read again after every call, so a
    // callback that changes it is seen. Each call holds its own reference.
    template <typename F>
    void ForEachActive(F&& f) const
    {
        for (size_t i = 0; i < m_local.size(); ++i) {
            CharacterRef character = Slot(m_local[i]);
            if (character)
                f(character);
        }
    }
    [[nodiscard]] const std::vector<int32_t>& ExternalList() const { return m_external; }
    // The players queued for an update block by the last player list update, in queue order.
    [[nodiscard]] const std::vector<int32_t>& PendingList() const { return m_pending; }

private:
    friend class PlayerListApplier;

    std::vector<std::unique_ptr<hvn::PlayerSlot>> m_slots;
    std::vector<int32_t> m_local;
    std::vector<int32_t> m_external;
    std::vector<int32_t> m_pending;
};

// The two tables a packed entity reference is resolved in.
struct CharacterTables {
    const EntityHashTable* npcs = nullptr;
    const EntityTable* players = nullptr;
};

// A 32-bit entity reference: the index in bits 0-15, the kind in bits 16-23 (1 an NPC, 2 a
// player; others name nothing).
namespace EntityRef {

inline constexpr int32_t kNpc = 1;
inline constexpr int32_t kPlayer = 2;
// What an entity answers when it belongs to no character: index 0, kind 255.
inline constexpr int32_t kNone = 0xFF0000;

[[nodiscard]] constexpr int32_t Kind(int32_t reference) { return (reference >> 16) & 0xFF; }
[[nodiscard]] constexpr int32_t Index(int32_t reference) { return reference & 0xFFFF; }
[[nodiscard]] constexpr int32_t Make(int32_t kind, int32_t index) { return (kind & 0xFF) << 16 | (index & 0xFFFF); }

// A new reference to the character named, or an empty one: kind 1 through the NPC table, kind 2
// through the player table's slot, anything else (and a missing table) none.
[[nodiscard]] CharacterRef Resolve(const CharacterTables& tables, int32_t reference);

} // namespace EntityRef

// The frame's declutter over both tables around the local player (its slot `localIndex` in
// `players`): the players of the local list, then the known NPCs, four levels each. Without a
// local player character nothing is decided and every character keeps its culled flag.
void DeclutterCharacters(CharacterDeclutter& declutter, const EntityTable* players, const EntityHashTable* npcs,
                         int32_t localIndex);

} // namespace hvn
