#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "models/requests/ModelRequest.h"
#include "models/requests/SlotCustomisation.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace hvn {

// Everything a slot's part build of a player's look depends on. Two sets whose slots give equal
// keys would build the same part, so one build serves both; anything that changes the built
// part belongs here. The item id alone is not enough: every part wears the look's colour and
// material rows, an item follows the body kind and the slot's customisation, and the set's
// lighting offset is added to every part.
struct AppearancePartKey {
    enum class Kind : uint8_t { BodyPart = 0, Item = 1 };
    Kind kind = Kind::BodyPart;
    uint32_t id = 0;
    // Items only (0 for body parts, which do not read them): which half of the item's or the
    // customisation's model lists applies, and the slot's customisation (compared by value).
    uint32_t half = 0;
    SharedPtr<SlotCustomisation> customisation;
    Vector<uint8_t> colourRow;
    Vector<uint8_t> materialRow;
    uint16_t lighting = 0;

    [[nodiscard]] bool operator==(const AppearancePartKey& other) const;
    [[nodiscard]] uint64_t Hash() const;
};

// The part models of player looks, shared between every player drawn through one set of part
// definitions: players dressed alike build each part once. The most recently used come first;
// beyond the budget the least recently used entry is dropped (the parts already taken by a
// player stay with that player). Main thread.
class AppearancePartCache {
public:
    // Body parts share the cache with worn items and a look fills up to a dozen slots: room for
    // the parts of about twenty distinct looks.
    static constexpr size_t kDefaultBudget = 256;

    explicit AppearancePartCache(size_t budget = kDefaultBudget) : m_budget(budget == 0 ? 1 : budget) {}
    AppearancePartCache(const AppearancePartCache&) = delete;
    AppearancePartCache& operator=(const AppearancePartCache&) = delete;

    // The handle kept under an equal key, made the most recent; null on a miss. A kept build that
    // failed is dropped and answers null, so the caller builds the part again.
    [[nodiscard]] AssetHandle* Find(const AppearancePartKey& key);
    // Keeps the handle under the key as the most recent (replacing an equal key's), dropping the
    // least recently used entries beyond the budget.
    void Put(AppearancePartKey key, const AssetHandle& handle);
    void Clear();
    [[nodiscard]] size_t Size() const { return m_entries.size(); }
    [[nodiscard]] size_t Budget() const { return m_budget; }

private:
    struct Entry {
        AppearancePartKey key;
        uint64_t hash = 0;
        AssetHandle handle;
    };
    using Entries = std::list<Entry>; // most recent first
    [[nodiscard]] Entries::iterator Locate(const AppearancePartKey& key, uint64_t hash);
    void Erase(Entries::iterator entry);

    size_t m_budget;
    Entries m_entries;
    std::unordered_multimap<uint64_t, Entries::iterator> m_byHash;
};

} // namespace hvn
