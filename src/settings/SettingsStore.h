#pragma once

// A named set of string-keyed preference values, held in memory and kept in one table of a
// key/value file store ("GlobalSettings" in the cache folder for kind 0, "Settings" in the user
// folder for kind 1). Opening loads every value asynchronously; reads wait a bounded time for the
// load and then answer from memory; every change is written through at once.
//
// Main thread only. Callbacks arrive on the thread that pumps the file stores (the main thread).

#include "settings/Locale.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace hvn {

class FileSystemSqlStore;

class SettingsStore {
public:
    using LoadedCallback = std::function<void(SettingsStore&)>;

    // How long a read or write waits for the load before it answers from memory.
    static constexpr std::chrono::milliseconds kDefaultWaitLimit { 3000 };

    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Opens the store (closing it first when open) and starts the load. Kinds other than 0 and 1
    // use the "GlobalSettings" file as kind 0 does.
    void Open(std::string_view subfolder, uint32_t kind, std::string_view name);
    // As Open with kind 1; the callable runs once when the load has finished.
    void OpenWithCallback(std::string_view subfolder, std::string_view name, LoadedCallback onLoaded);
    // As OpenWithCallback, in the folder of the game.
    void OpenFromField(const GameRecord& game, std::string_view name, LoadedCallback onLoaded);

    // Pumps the file stores until the load has finished or the wait limit has passed.
    void WaitLoaded();
    [[nodiscard]] bool IsLoaded() const { return m_loaded; }

    // False when absent (out untouched); else the value's base-10 conversion truncated to 32 bits.
    bool GetInt(std::string_view key, int32_t& out);
    // length: buffer size in, value length out. Copies and NUL-terminates only when the value is
    // shorter than the buffer; false when absent or when it does not fit.
    bool GetValue(char* buffer, uint64_t& length, std::string_view key);
    [[nodiscard]] uint64_t GetValueSize(std::string_view key);

    // Stores the bytes and writes them through; a value equal to the stored one writes nothing.
    bool SetBytes(std::string_view key, const void* bytes, size_t length);
    bool SetInt(std::string_view key, int64_t value);

    // Releases the file store and forgets the values. A load still under way is detached: its
    // late rows reach nothing.
    void Close();

    // Releases an owned store (the member is empty from then on): the size of the value under
    // "uid" is asked for first, which lets a load still under way finish for up to the wait
    // limit, so that a store replaced or dropped right after it was opened has been served its
    // rows before it lets go of them; then the store is closed and freed. An empty member is
    // skipped.
    static void Destroy(std::unique_ptr<SettingsStore>& store);

    // The process-wide wait limit, for tests that cannot wait three seconds.
    static void SetWaitLimit(std::chrono::milliseconds limit);

private:
    // FNV-1 (multiply, then exclusive-or) over the key's bytes.
    struct KeyHash {
        size_t operator()(const std::string& key) const;
    };

    void Load();
    void OnLoadRow(const std::string& key, const std::string& bytes);
    void FinishLoad();
    void WriteThrough(const std::string& key);
    [[nodiscard]] const std::string* Find(std::string_view key);

    uint32_t m_kind = 0;
    std::string m_name;
    std::shared_ptr<FileSystemSqlStore> m_fileStore;
    std::unordered_map<std::string, std::string, KeyHash> m_values;
    // Keys set before the load finished: a late load row must not undo those newer values.
    std::unordered_set<std::string> m_setBeforeLoad;
    bool m_loaded = false;
    LoadedCallback m_onLoaded;
    // The load's callbacks hold a weak reference to this token; Close replaces it, so rows of a
    // load that belongs to an earlier opening never reach this object.
    std::shared_ptr<SettingsStore*> m_loadToken;
};

// Reads the saved language of the default game's "Config" store and answers its locale record;
// an absent value or an index outside the locale table selects the first locale.
[[nodiscard]] const LocaleRecord& ReadStartupLanguage(std::string_view subfolder);

} // namespace hvn
