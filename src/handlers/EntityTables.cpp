#include "handlers/EntityTables.h"

#include "scene/Character.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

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
    for (Entry* entry : m_buckets) {
        while (entry != nullptr) {
            Entry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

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
    m_known.fill(-1);
    m_knownCount = 0;
}

void EntityTable::Clear()
{
    for (CharacterRef& slot : m_slots) {
        if (!slot)
            continue;
        LetGo(*slot);
        // Emptied first; the character goes with the last reference at the end of the step.
        CharacterRef gone = std::move(slot);
    }
}

const CharacterRef& EntityHashTable::Find(int32_t key) const
{
    for (const Entry* entry = m_buckets[BucketOf(key)]; entry != nullptr; entry = entry->next) {
        if (entry->key == key)
            return entry->value;
    }
    return EmptyCharacter();
}

bool EntityTable::Set(int32_t index, CharacterRef character)
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return false;
    m_slots[size_t(index)] = std::move(character);
    return true;
}

const CharacterRef& EntityTable::Slot(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return EmptyCharacter();
    return m_slots[size_t(index)];
}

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

} // namespace hvn
