#pragma once

// The SQLite side of a key/value file store: the file's settings and schema, opening with
// migration and damage repair, the known tables and the handler of each request kind.
//
// Store thread only (the thread that owns the store), except SizeBytes, which any thread may read.

#include "storage/FileSystemSqlRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace hvn {

class FileSystemSqlDatabase {
public:
    // The application id of the client's SQLite files: the four little-endian bytes "Tarn".
    static constexpr uint32_t kApplicationId = 0x6e726154u;
    static constexpr uint32_t kUserVersion = 2;
    // Opening a damaged file removes it and tries again; a file that cannot be opened even when
    // fresh is not tried for ever.
    static constexpr int kMaxOpenAttempts = 3;
    // How long a statement waits for another process's lock on the file before it fails busy.
    static constexpr int kBusyWaitMilliseconds = 5000;

    enum class Layout {
        Cache,       // one table "cache" of blob values under plain keys
        NamedTables, // one table of text values per name; request keys are "table/row"
    };

    // What happens to a file found damaged. Caches are fetched again, so they are deleted;
    // settings cannot be fetched again, so their file is kept aside for the user.
    enum class DamagedFile {
        Delete,
        MoveAside,
    };

    using PostResult = std::function<void(FileSystemSqlRequest&&)>;

    FileSystemSqlDatabase(Layout layout, DamagedFile damagedFile, PostResult post);
    ~FileSystemSqlDatabase();
    FileSystemSqlDatabase(const FileSystemSqlDatabase&) = delete;
    FileSystemSqlDatabase& operator=(const FileSystemSqlDatabase&) = delete;

    void SetPath(std::string path) { m_path = std::move(path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }
    [[nodiscard]] bool IsOpen() const { return m_db != nullptr; }

    [[nodiscard]] bool Open();
    // Finalizes the cached statements and closes the connection; false when the close failed.
    bool CloseDatabase();
    // Closes, puts the damaged file away, forgets the known tables and opens again.
    void ResetDatabase();
    // True when the code is SQLITE_OK; a damage code resets the database first.
    bool CheckResult(int code);

    void Dispatch(FileSystemSqlRequest&& request);
    void HandleRead(FileSystemSqlRequest&& request);
    void HandleWrite(FileSystemSqlRequest&& request);
    void HandleDelete(FileSystemSqlRequest&& request);
    void HandleClear(FileSystemSqlRequest&& request);
    void BeginTransaction();
    void EndTransaction();

    [[nodiscard]] uint64_t SizeBytes() const { return m_sizeBytes.load(std::memory_order_relaxed); }
    // Pages times page size, in 64 bits: the product passes 32 bits at 4 GiB, and the launcher's
    // size report and cache trimming act on this figure.
    [[nodiscard]] static constexpr uint64_t SizeFromPages(uint32_t pageCount, uint32_t pageSize)
    {
        return uint64_t(pageCount) * pageSize;
    }
    [[nodiscard]] uint32_t UserVersion() const { return m_userVersion; }
    [[nodiscard]] uint32_t ApplicationId() const { return m_applicationId; }

    [[nodiscard]] static bool IsDamageCode(int code);
    // A table name as a quoted SQL identifier, safe for any bytes but NUL.
    [[nodiscard]] static std::string QuoteIdentifier(const std::string& name);

private:
    bool OpenOnce(bool isNewFile, int& failedCode);
    void Migrate();
    void DisposeFile();
    bool EnsureTable(const std::string& table, bool create);
    bool CreateTable(const std::string& table);
    bool LoadTableNames(std::set<std::string>& into);
    bool ReadTable(FileSystemSqlRequest& request, const std::string& table);
    enum class RowChange { Write, Delete };
    // The SQL of a write or a delete: prepare, bind, step; false when the change failed.
    bool ChangeRow(FileSystemSqlRequest& request, RowChange change);
    void StepTransaction(sqlite3_stmt*& slot, const char* sql, bool inTransactionAfter);
    sqlite3_stmt* CachedStatement(sqlite3_stmt*& slot, const char* sql);
    sqlite3_stmt* PrepareNamed(const char* format, const std::string& table);
    int BindKey(sqlite3_stmt* statement, const std::string& key);
    void RefreshPageCount();
    void Post(FileSystemSqlRequest&& request) { m_post(std::move(request)); }

    static int OnPragmaRow(void* self, int columns, char** values, char** names);
    static int OnTableNameRow(void* set, int columns, char** values, char** names);

    Layout m_layout;
    DamagedFile m_damagedFile;
    PostResult m_post;
    std::string m_path;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_end = nullptr;

    // Tables are known by their exact name, so two names never stand for one table.
    std::set<std::string> m_knownTables;
    std::atomic<uint64_t> m_sizeBytes { 0 };
    bool m_inTransaction = false;
    uint32_t m_pageSize = 0;
    uint32_t m_userVersion = 0;
    uint32_t m_applicationId = 0;
};

} // namespace hvn
