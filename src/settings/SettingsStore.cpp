/*
 * Keeps one named table of settings in memory in front of a shared file store. Open drops the
 * previous state, acquires the file store and queues one read; its rows go through OnLoadRow into
 * m_values, and FinishLoad marks the end, whether by success or error. Reads and writes first pass
 * through WaitLoaded, which pumps the file stores on the calling thread, so they can answer before
 * the load is complete if the limit runs out. Changes go to m_values and then to the file store
 * through WriteThrough.
 */
#include "settings/SettingsStore.h"

#include "storage/FileSystemSqlStore.h"
#include "core/Clock.h"
#include "core/Fnv.h"
#include "storage/StoreFiles.h"

#include <cstdlib>
#include <cstring>

namespace hvn {

namespace {

std::chrono::milliseconds g_waitLimit = SettingsStore::kDefaultWaitLimit; // main thread only

} // namespace

size_t SettingsStore::KeyHash::operator()(const std::string& key) const
{
    return FnvHashRange(key.data(), key.data() + key.size());
}

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore()
{
    Close();
}

void SettingsStore::SetWaitLimit(std::chrono::milliseconds limit)
{
    g_waitLimit = limit;
}

void SettingsStore::Open(std::string_view subfolder, uint32_t kind, std::string_view name)
{
    // Must come before the assignments below, since it clears m_name along with the values and the
    // load token.
    Close();
    m_kind = kind;
    m_name = name;
    bool userFolder = kind == 1;
    m_fileStore = FileSystemSqlStore::Acquire(userFolder ? "Settings" : "GlobalSettings",
                                              userFolder ? FileSystemSqlStore::kUserFolder
                                                         : FileSystemSqlStore::kCacheFolder,
                                              std::string(subfolder), true);
    Load();
}

void SettingsStore::OpenWithCallback(std::string_view subfolder, std::string_view name, LoadedCallback onLoaded)
{
    Open(subfolder, 1, name);
    // Set after Open, because the Close inside Open clears the callback.
    m_onLoaded = std::move(onLoaded);
    // A store opened while the file store had nothing to deliver has not loaded yet; the
    // callback runs when it does.
}

void SettingsStore::OpenFromField(const GameRecord& game, std::string_view name, LoadedCallback onLoaded)
{
    OpenWithCallback(game.displayName, name, std::move(onLoaded));
}

void SettingsStore::Close()
{
    m_loadToken.reset();
    m_fileStore.reset();
    m_onLoaded = nullptr;
    m_values.clear();
    m_setBeforeLoad.clear();
    m_name.clear();
    m_loaded = false;
}

void SettingsStore::Destroy(std::unique_ptr<SettingsStore>& store)
{
    // The member is emptied first, so callbacks that run while the read below pumps the file
    // stores already find it null.
    std::unique_ptr<SettingsStore> taken = std::move(store);
    if (!taken)
        return;
    (void)taken->GetValueSize("uid");
    taken->Close();
}

void SettingsStore::Load()
{
    m_loadToken = std::make_shared<SettingsStore*>(this);
    // The callbacks hold only this weak pointer. Once Close drops the token, lock() gives null and
    // they do nothing, even if the request outlives this object.
    std::weak_ptr<SettingsStore*> token = m_loadToken;
    FileSystemSqlRequest request;
    request.kind = FileSystemSqlRequest::Read;
    request.key = StoreFiles::PathJoin(m_name, "*");
    request.onData = [token](const std::string& rowKey, const std::string& bytes) {
        if (std::shared_ptr<SettingsStore*> self = token.lock())
            (*self)->OnLoadRow(rowKey, bytes);
    };
    // The end of the rows comes as a mark of its own, so a row keyed like an end record is still
    // only a value.
    request.onTableEnd = [token] {
        if (std::shared_ptr<SettingsStore*> self = token.lock())
            (*self)->FinishLoad();
    };
    // An error also ends the load. The store then counts as loaded with the rows that came before
    // it, and later reads no longer wait.
    request.onError = [token](const std::string&, int, const std::string&) {
        if (std::shared_ptr<SettingsStore*> self = token.lock())
            (*self)->FinishLoad();
    };
    m_fileStore->QueueRequest(request);
}

void SettingsStore::OnLoadRow(const std::string& key, const std::string& bytes)
{
    std::string rowKey(key.c_str()); // the key's text ends at its first NUL
    if (m_setBeforeLoad.count(rowKey) != 0)
        return;
    m_values[rowKey] = bytes;
}

void SettingsStore::FinishLoad()
{
    // A failing read can follow the end of the rows; the callback still runs only once.
    if (m_loaded)
        return;
    // Set before the callback runs, so reads made inside it answer from memory instead of pumping
    // again.
    m_loaded = true;
    m_setBeforeLoad.clear();
    if (m_onLoaded) {
        // The callback may close or reopen this store, which would destroy it while it runs.
        LoadedCallback callback = m_onLoaded;
        callback(*this);
    }
}

void SettingsStore::WaitLoaded()
{
    if (m_loaded)
        return;
    // The limit counts from each call, so while the load stays unfinished every further read or
    // write can wait the full time again. A limit of 0 pumps nothing, because 0 < 0 already fails.
    const uint64_t start = MonotonicMilliseconds();
    // A file store that failed serves nothing, so waiting for it would only stall the caller.
    while (!m_loaded && m_fileStore && !m_fileStore->HasFailed()
           && std::chrono::milliseconds(MonotonicMilliseconds() - start) < g_waitLimit)
        FileSystemSqlStore::PumpAll();
}

// The result points into m_values: it shows later changes to that value and dangles once Close
// clears the map.
const std::string* SettingsStore::Find(std::string_view key)
{
    WaitLoaded();
    auto it = m_values.find(std::string(key));
    return it == m_values.end() ? nullptr : &it->second;
}

bool SettingsStore::GetInt(std::string_view key, int32_t& out)
{
    const std::string* value = Find(key);
    if (value == nullptr)
        return false;
    // Text without a leading number gives 0 and still counts as found. "4294967297" (2^32 + 1)
    // gives 1, as only the low 32 bits are kept.
    out = static_cast<int32_t>(std::strtoll(value->c_str(), nullptr, 10));
    return true;
}

bool SettingsStore::GetValue(char* buffer, uint64_t& length, std::string_view key)
{
    const std::string* value = Find(key);
    if (value == nullptr) {
        length = 0;
        return false;
    }
    uint64_t size = length;
    // Set before the size check, so after a refusal the caller knows the length it needs. A 4-byte
    // value needs a buffer of 5, the extra byte being for the NUL.
    length = value->size();
    if (value->size() >= size)
        return false;
    std::memcpy(buffer, value->data(), value->size());
    buffer[value->size()] = '\0';
    return true;
}

uint64_t SettingsStore::GetValueSize(std::string_view key)
{
    const std::string* value = Find(key);
    // An absent key and an empty value both give 0.
    return value == nullptr ? 0 : value->size();
}

bool SettingsStore::SetBytes(std::string_view key, const void* bytes, size_t length)
{
    WaitLoaded();
    std::string keyText(key);
    std::string_view newValue(static_cast<const char*>(bytes), length);
    auto it = m_values.find(keyText);
    if (it != m_values.end() && it->second == newValue)
        return true;
    // WaitLoaded may have given up, so rows can still arrive after this write.
    if (!m_loaded)
        m_setBeforeLoad.insert(keyText);
    m_values[keyText].assign(newValue);
    WriteThrough(keyText);
    return true;
}

// Stores decimal text, the form GetInt parses, though GetInt returns only the low 32 bits of a
// larger number.
bool SettingsStore::SetInt(std::string_view key, int64_t value)
{
    std::string text = std::to_string(value);
    return SetBytes(key, text.data(), text.size());
}

// Without a file store, before Open or after Close, the change stays in memory only.
void SettingsStore::WriteThrough(const std::string& key)
{
    if (!m_fileStore)
        return;
    FileSystemSqlRequest request;
    request.kind = FileSystemSqlRequest::Write;
    request.key = StoreFiles::PathJoin(m_name, key);
    request.data = m_values[key];
    m_fileStore->QueueRequest(request);
}

const LocaleRecord& ReadStartupLanguage(std::string_view subfolder)
{
    SettingsStore store;
    store.Open(subfolder, 1, "Config");
    int32_t index = 0;
    if (!store.GetInt("Language", index))
        index = 0;
    store.Close();
    return LocaleById(index);
}

} // namespace hvn
