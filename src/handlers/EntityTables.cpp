/*
 * Holds the characters of the world in two tables, hashed by key for NPCs and indexed by slot for
 * players, and finds them again from packed entity references. Lookups that miss answer a shared
 * empty reference instead of failing. Clearing either table first takes the characters out of the
 * scene, then drops the references. The lists of known and local characters are kept beside the
 * storage and drive the declutter pass.
 */
#include "handlers/EntityTables.h"

#include "scene/Character.h"
#include "scene/CharacterDeclutter.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

// Lookups return by reference, so a miss needs an object that outlives the call.
const CharacterRef& EmptyCharacter()
{
    return EmptyEntitySlot();
}

} // namespace

EntityHashTable::EntityHashTable(uint32_t bucketCount)
    : m_buckets(size_t(bucketCount > 0 ? bucketCount : 1), nullptr)
{
}

EntityHashTable::~EntityHashTable()
{
    // The characters leave their scene before they go: a scene may outlive the table.
    Clear();
    for (Entry* entry : m_buckets) {
        while (entry != nullptr) {
            Entry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

// An existing key has its character replaced and the size stays the same; a new key goes to the
// head of its chain. The replaced character is not detached here, only its reference is dropped.
void EntityHashTable::Insert(int32_t key, CharacterRef character)
{
    Entry*& head = m_buckets[BucketOf(key)];
    for (Entry* entry = head; entry != nullptr; entry = entry->next) {
        if (entry->key == key) {
            entry->value = std::move(character);
            return;
        }
    }
    head = new Entry {key, std::move(character), head};
    ++m_size;
}

bool EntityHashTable::Remove(int32_t key)
{
    // Walks the links rather than the entries, so the head needs no special case: removing B from
    // A, B, C writes C into A's next. The known list is left alone.
    Entry** link = &m_buckets[BucketOf(key)];
    for (; *link != nullptr; link = &(*link)->next) {
        if ((*link)->key == key) {
            Entry* gone = *link;
            *link = gone->next;
            delete gone;
            --m_size;
            return true;
        }
    }
    return false;
}

namespace {

void LetGo(Character& character)
{
    if (SceneNode* node = character.Node())
        node->Detach();
    character.Release();
}

} // namespace

void EntityHashTable::Clear()
{
    // Every character is stripped while all of them are still listed; only then do the entries
    // (and with the last reference the characters) go.
    ForEach([](int32_t, const CharacterRef& character) {
        // An entry may hold an empty reference.
        if (character)
            LetGo(*character);
    });
    for (Entry*& head : m_buckets) {
        while (head != nullptr) {
            Entry* next = head->next;
            delete head;
            head = next;
        }
    }
    m_size = 0;
    // The known keys would otherwise name characters that are gone.
    m_known.fill(-1);
    m_knownCount = 0;
}

const CharacterRef& EntityHashTable::Find(int32_t key) const
{
    for (const Entry* entry = m_buckets[BucketOf(key)]; entry != nullptr; entry = entry->next) {
        if (entry->key == key)
            return entry->value;
    }
    return EmptyCharacter();
}

// Makes the slot record on demand. Index 0 is accepted here, while MakeSlot starts at 1.
bool EntityTable::Set(int32_t index, CharacterRef character)
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return false;
    std::unique_ptr<hvn::PlayerSlot>& slot = m_slots[size_t(index)];
    if (!slot)
        slot = std::make_unique<hvn::PlayerSlot>();
    slot->character = std::move(character);
    return true;
}

const CharacterRef& EntityTable::Slot(int32_t index) const
{
    const hvn::PlayerSlot* slot = SlotRecord(index);
    return slot != nullptr ? slot->character : EmptyCharacter();
}

hvn::PlayerSlot* EntityTable::SlotRecord(int32_t index)
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return nullptr;
    return m_slots[size_t(index)].get();
}

const hvn::PlayerSlot* EntityTable::SlotRecord(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return nullptr;
    return m_slots[size_t(index)].get();
}

hvn::PlayerSlot* EntityTable::MakeSlot(int32_t index)
{
    if (index < 1 || size_t(index) >= m_slots.size())
        return nullptr;
    std::unique_ptr<hvn::PlayerSlot>& slot = m_slots[size_t(index)];
    if (!slot)
        slot = std::make_unique<hvn::PlayerSlot>();
    return slot.get();
}

void EntityTable::Clear()
{
    // The slot records go too, not just the characters, so SlotRecord answers null until a slot is
    // made again.
    for (std::unique_ptr<hvn::PlayerSlot>& slot : m_slots) {
        if (slot && slot->character)
            LetGo(*slot->character);
        // Emptied first; the character goes with the last reference at the end of the step.
        std::unique_ptr<hvn::PlayerSlot> gone = std::move(slot);
    }
    m_local.clear();
    m_external.clear();
    m_pending.clear();
}

// Sorts the existing slots from index 1 up into those with a character and those without; an index
// with no record lands in neither list. Both lists come out in ascending order, and the pending
// list is not touched.
void EntityTable::RebuildLists()
{
    m_local.clear();
    m_external.clear();
    for (size_t i = 1; i < m_slots.size(); ++i) {
        hvn::PlayerSlot* slot = m_slots[i].get();
        if (slot == nullptr)
            continue;
        // Moves the skip mark on by one round: a slot marked this time reads as skipped last time,
        // and starts the next round unmarked. Calling this twice in a round would lose the mark.
        slot->skippedLast = slot->skippedThis;
        slot->skippedThis = 0;
        (slot->character ? m_local : m_external).push_back(int32_t(i));
    }
}

// Returns a reference of its own, so the character stays alive even if the table drops it
// meanwhile. An unknown kind, a missing table or an unused index all give an empty one.
CharacterRef EntityRef::Resolve(const CharacterTables& tables, int32_t reference)
{
    const int32_t index = Index(reference);
    switch (Kind(reference)) {
    case kNpc:
        return tables.npcs != nullptr ? tables.npcs->Find(index) : CharacterRef();
    case kPlayer:
        return tables.players != nullptr ? tables.players->Slot(index) : CharacterRef();
    default:
        return CharacterRef();
    }
}

void DeclutterCharacters(CharacterDeclutter& declutter, const EntityTable* players, const EntityHashTable* npcs,
                         int32_t localIndex)
{
    // Null when there is no player table or the slot is empty, so the declutter pass may run
    // without a local character.
    Character* local = players != nullptr ? players->Slot(localIndex).Get() : nullptr;
    declutter.Run(
        local,
        [players](auto&& visit) {
            if (players == nullptr)
                return;
            for (int32_t index : players->LocalList())
                if (const CharacterRef& character = players->Slot(index))
                    visit(*character);
        },
        [npcs](auto&& visit) {
            if (npcs == nullptr)
                return;
            // A known key may have lost its entry through Remove; Find then gives an empty
            // reference and the key is passed over.
            for (size_t i = 0; i < npcs->KnownCount(); ++i)
                if (const CharacterRef character = npcs->Find(npcs->Known(i)))
                    visit(*character);
        });
}

} // namespace hvn
