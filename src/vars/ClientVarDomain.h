#pragma once

#include "settings/SettingsStore.h"
#include "vars/VarDomain.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hvn {

// The client's own variables (domain 2). Permanent variables (lifetime 1) are loaded from the
// settings store "vt-cvar" on their first read after the store has loaded and written through
// on every set; tracked variables (lifetime 2) have their strings cut to 80 code points and
// their changes remembered. Nothing is read from or written to the store before it has loaded.
//
// Elsewhere this object goes by PersistentVarDomain, ClientPVarStore, ClientVariableStore and
// ClientVars.
//
// Main thread only.
class ClientVarDomain final : public VarDomain {
public:
    static constexpr size_t kTrackedTextLimit = 80;

    ClientVarDomain() = default;
    ~ClientVarDomain() override;

    // Opens "vt-cvar" (kind 1) in the game's subfolder; the load completion sets StoreLoaded.
    void OpenStore(std::string_view subfolder);
    void CloseStore();
    [[nodiscard]] bool StoreLoaded() const { return m_storeLoaded; }
    [[nodiscard]] SettingsStore& Store() { return m_store; }

    [[nodiscard]] TypedValue GetValue(const VarRef& variable) override;
    void SetValue(const VarRef& variable, const TypedValue& value) override;

    // The tracked variables that changed since the set was last cleared.
    [[nodiscard]] const std::unordered_set<int32_t>& ChangedIds() const { return m_changed; }
    void ClearChangedIds() { m_changed.clear(); }
    [[nodiscard]] bool IsLoadedId(int32_t id) const { return m_loaded.contains(id); }

    // The pending batch of values and how many of them are applied.
    std::vector<std::pair<int32_t, TypedValue>> pendingBatch;
    int32_t appliedCount = 0;
    // Empties the batch once every entry is applied.
    void ReleaseBatchIfApplied();

    // After a game login: values, loaded ids, changed ids and the batch are emptied, so every
    // permanent variable is read from the store again.
    void ResetForLogin();

    // A string cut to its first limit code points, re-encoded as UTF-8 with code points 0 and
    // above 0xFFFF dropped (they still count toward the limit). Texts within the limit are kept.
    [[nodiscard]] static String CutText(const String& text, size_t limit);

private:
    void Load(const VarRef& variable);
    void Persist(const VarRef& variable, const TypedValue& value);

    std::unordered_map<int32_t, bool> m_loaded;
    std::unordered_set<int32_t> m_changed;
    bool m_storeLoaded = false;
    SettingsStore m_store;
};

} // namespace hvn
