#pragma once

#include "settings/SettingsStore.h"
#include "vars/VarDomain.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace hvn {

class ServerConnection;

// The client's own variables (domain 2). Permanent variables (lifetime 1) are loaded from the
// settings store "vt-cvar" on their first read after the store has loaded and written through
// on every set; tracked variables (lifetime 2) have their strings cut to 80 code points and
// their changes remembered. Nothing is read from or written to the store before it has loaded.
//
// The tracked variables are the ones the game server must know: once a second in game their
// changed values go up in batches (UploadChanges, client message 92) that the server confirms
// with message 133 (ReleaseBatchIfApplied).
//
// Elsewhere this object goes by PersistentVarDomain, SyncedVarDomain, ClientPVarStore,
// ClientVariableStore and ClientVars.
//
// Main thread only.
class ClientVarDomain final : public VarDomain {
public:
    static constexpr size_t kTrackedTextLimit = 80;
    static constexpr int kUploadMessage = 92;
    // No batch message starts while the connection has more than this many bytes queued, and a
    // message takes entries until it (with the queued bytes) passes the second figure.
    static constexpr int kUploadBacklogLimit = 1200;
    static constexpr int kUploadMessageLimit = 1500;
    static constexpr uint64_t kUploadInterval = 1000;

    // The variable of an id as its definition gives it; false while the definition is missing.
    using VariableLookup = std::function<bool(int32_t id, VarRef& out)>;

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
    // Empties the batch once every entry is applied (the server's confirmation).
    void ReleaseBatchIfApplied();

    // In game, once per tick: when the upload is due, snapshots the changed ids into a batch if
    // none is open, and sends the next part of the batch on the connection (null: nothing
    // happens). An entry whose variable has no definition and no value of its own is skipped.
    void UploadChanges(ServerConnection* connection, const VariableLookup& lookup, uint64_t nowMs);
    [[nodiscard]] uint64_t NextUploadTime() const { return m_nextUploadTime; }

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
    uint64_t m_nextUploadTime = 0;
    SettingsStore m_store;
};

} // namespace hvn
