#include "storage/FileSystemSqlDatabase.h"

#include "storage/StoreFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace hvn {

namespace {

constexpr const char* kSettingsText = "PRAGMA temp_store=MEMORY;PRAGMA journal_mode=OFF;PRAGMA synchronous=OFF;"
                                      "PRAGMA auto_vacuum=NONE;PRAGMA page_size;PRAGMA page_count;";
constexpr const char* kCacheTableText = "CREATE TABLE IF NOT EXISTS cache(KEY      STRING PRIMARY KEY UNIQUE,DATA     BLOB);";
constexpr const char* kTableListText = "SELECT name FROM sqlite_master WHERE type = 'table';";

// Parses a decimal column value; a missing or malformed value reads as 0.
uint32_t ParseUnsigned(const char* text)
{
    if (text == nullptr)
        return 0;
    return static_cast<uint32_t>(std::strtoll(text, nullptr, 10));
}

std::string FormatSql(const char* format, uint32_t a, uint32_t b)
{
    char* text = sqlite3_mprintf(format, "PRAGMA application_id", a, "PRAGMA user_version", b);
    std::string out = text != nullptr ? text : "";
    sqlite3_free(text);
    return out;
}

// The row key of a named-table request: everything after the last separator.
std::string RowKey(const std::string& key)
{
    return StoreFiles::PathFileName(key);
}

std::string TableName(const std::string& key)
{
    return StoreFiles::PathParentDirectory(key);
}

} // namespace

FileSystemSqlDatabase::FileSystemSqlDatabase(Layout layout, DamagedFile damagedFile, PostResult post)
    : m_layout(layout)
    , m_damagedFile(damagedFile)
    , m_post(std::move(post))
{
}

FileSystemSqlDatabase::~FileSystemSqlDatabase()
{
    CloseDatabase();
}

bool FileSystemSqlDatabase::IsDamageCode(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_SCHEMA || code == SQLITE_NOLFS || code == SQLITE_FORMAT
        || code == SQLITE_NOTADB;
}

std::string FileSystemSqlDatabase::QuoteIdentifier(const std::string& name)
{
    char* text = sqlite3_mprintf("\"%w\"", name.c_str());
    std::string out = text != nullptr ? text : "";
    sqlite3_free(text);
    return out;
}

bool FileSystemSqlDatabase::CheckResult(int code)
{
    if (code == SQLITE_OK)
        return true;
    if (IsDamageCode(code))
        ResetDatabase();
    return false;
}

void FileSystemSqlDatabase::DisposeFile()
{
    if (!StoreFiles::IsRegularFile(m_path))
        return;
    if (m_damagedFile == DamagedFile::Delete) {
        (void)StoreFiles::RemoveRegularFile(m_path);
        return;
    }
    // Keep the damaged file beside the new one under a name no earlier damage used.
    std::string base = m_path + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    for (int n = 0; n < 100; ++n) {
        std::string target = n == 0 ? base : base + "-" + std::to_string(n);
        if (access(target.c_str(), F_OK) == 0)
            continue;
        (void)rename(m_path.c_str(), target.c_str());
        return;
    }
}

void FileSystemSqlDatabase::ResetDatabase()
{
    CloseDatabase();
    DisposeFile();
    m_knownTables.clear();
    (void)Open();
}

bool FileSystemSqlDatabase::OpenOnce(bool isNewFile, int& failedCode)
{
    // Store files hold login-related values: a new file is made private before SQLite fills it
    // (SQLite takes an empty file for a new database).
    if (!StoreFiles::IsRegularFile(m_path)) {
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, StoreFiles::kPrivateFileMode);
        if (fd >= 0)
            close(fd);
    }
    int code = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code == SQLITE_OK) {
        // Another process reading the file (a second client, a backup, a test) holds a shared
        // lock for a moment. Without a wait, the commit that ends a write batch would fail busy and
        // leave the batch's rows in an open transaction until some later request came along;
        // this runs on the store's own thread, so waiting here stalls no frame.
        (void)sqlite3_busy_timeout(m_db, kBusyWaitMilliseconds);
        std::string settings = kSettingsText;
        // A new file is stamped; an existing one answers its stamp, which decides the migration.
        settings += isNewFile ? FormatSql("%s=%u;%s=%u;", kApplicationId, kUserVersion)
                              : std::string("PRAGMA application_id;PRAGMA user_version;");
        code = sqlite3_exec(m_db, settings.c_str(), &OnPragmaRow, this, nullptr);
    }
    failedCode = code;
    return code == SQLITE_OK;
}

bool FileSystemSqlDatabase::Open()
{
    // Whether the file is new is decided once: a damaged file removed below is recreated with
    // the query form of the settings, as an existing file would be.
    bool isNewFile = !StoreFiles::IsRegularFile(m_path);
    bool opened = false;
    for (int attempt = 0; attempt < kMaxOpenAttempts && !opened; ++attempt) {
        int code = SQLITE_OK;
        if (OpenOnce(isNewFile, code)) {
            opened = true;
            break;
        }
        if (code == SQLITE_NOMEM || m_db == nullptr) {
            CloseDatabase();
            return false;
        }
        if (code != SQLITE_ERROR && !IsDamageCode(code)) {
            (void)CheckResult(code);
            CloseDatabase();
            return false;
        }
        // An unreadable file is replaced by a fresh one, unless it cannot even be closed.
        if (CloseDatabase())
            DisposeFile();
        m_knownTables.clear();
    }
    if (!opened) {
        CloseDatabase();
        return false;
    }

    if (m_applicationId == kApplicationId && m_userVersion < kUserVersion)
        Migrate();
    if (m_db == nullptr)
        return false;

    if (m_layout == Layout::NamedTables) {
        int code = sqlite3_exec(m_db, kTableListText, &OnTableNameRow, &m_knownTables, nullptr);
        (void)CheckResult(code);
    } else {
        (void)sqlite3_exec(m_db, kCacheTableText, nullptr, nullptr, nullptr);
    }
    // The page count read with the settings predates the table made above and any rebuild by the
    // migration: read it again, or the size would miss those pages until the first write.
    RefreshPageCount();
    return m_db != nullptr;
}

void FileSystemSqlDatabase::Migrate()
{
    std::set<std::string> tables;
    int code = sqlite3_exec(m_db, kTableListText, &OnTableNameRow, &tables, nullptr);
    if (!CheckResult(code))
        return;
    m_knownTables = tables;

    bool wasInTransaction = m_inTransaction;
    if (wasInTransaction)
        EndTransaction();
    std::string script = "BEGIN;";
    for (const std::string& name : tables) {
        // SQLite's own tables cannot be renamed and need no rebuild.
        if (name.rfind("sqlite_", 0) == 0)
            continue;
        std::string table = QuoteIdentifier(name);
        std::string old = QuoteIdentifier("OLD_" + name);
        script += "ALTER TABLE " + table + " RENAME TO " + old + ";";
        script += "CREATE TABLE IF NOT EXISTS " + table + "(  KEY      STRING PRIMARY KEY UNIQUE,  DATA     TEXT  );";
        script += "INSERT INTO " + table + " SELECT * FROM " + old + ";";
        script += "DROP TABLE " + old + ";";
    }
    script += "PRAGMA user_version=" + std::to_string(kUserVersion) + ";";
    script += "END;VACUUM;";
    code = sqlite3_exec(m_db, script.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK && m_db != nullptr && !sqlite3_get_autocommit(m_db)) {
        // A half-run script must not leave the connection inside its transaction.
        (void)sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    if (CheckResult(code)) {
        m_userVersion = kUserVersion;
        if (wasInTransaction)
            BeginTransaction();
    }
}

bool FileSystemSqlDatabase::CloseDatabase()
{
    for (sqlite3_stmt** slot : { &m_insert, &m_select, &m_delete, &m_begin, &m_end }) {
        sqlite3_finalize(*slot);
        *slot = nullptr;
    }
    if (m_db == nullptr)
        return true;
    int code = sqlite3_close(m_db);
    if (code != SQLITE_OK) {
        (void)CheckResult(code);
        return false;
    }
    m_db = nullptr;
    m_inTransaction = false;
    return true;
}

int FileSystemSqlDatabase::OnPragmaRow(void* context, int columns, char** values, char** names)
{
    auto* self = static_cast<FileSystemSqlDatabase*>(context);
    for (int i = 0; i < columns; ++i) {
        if (names[i] == nullptr)
            continue;
        uint32_t value = ParseUnsigned(values[i]);
        if (std::strcmp(names[i], "page_size") == 0)
            self->m_pageSize = value;
        else if (std::strcmp(names[i], "page_count") == 0)
            self->m_sizeBytes.store(SizeFromPages(value, self->m_pageSize), std::memory_order_relaxed);
        else if (std::strcmp(names[i], "user_version") == 0)
            self->m_userVersion = value;
        else if (std::strcmp(names[i], "application_id") == 0)
            self->m_applicationId = value;
    }
    return 0;
}

int FileSystemSqlDatabase::OnTableNameRow(void* context, int columns, char** values, char** /*names*/)
{
    auto* tables = static_cast<std::set<std::string>*>(context);
    for (int i = 0; i < columns; ++i) {
        if (values[i] != nullptr)
            tables->insert(values[i]);
    }
    return 0;
}

bool FileSystemSqlDatabase::EnsureTable(const std::string& table, bool create)
{
    if (m_knownTables.count(table) != 0)
        return true;
    if (!create)
        return false;
    return CreateTable(table);
}

bool FileSystemSqlDatabase::CreateTable(const std::string& table)
{
    if (m_db == nullptr || table.find('\0') != std::string::npos)
        return false;
    std::string sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(table)
        + "(KEY      STRING PRIMARY KEY UNIQUE,DATA     TEXT);PRAGMA page_size;PRAGMA page_count;";
    int code = sqlite3_exec(m_db, sql.c_str(), &OnPragmaRow, this, nullptr);
    if (code == SQLITE_OK) {
        m_knownTables.insert(table);
        return true;
    }
    (void)CheckResult(code);
    return false;
}

sqlite3_stmt* FileSystemSqlDatabase::CachedStatement(sqlite3_stmt*& slot, const char* sql)
{
    if (slot == nullptr && m_db != nullptr) {
        int code = sqlite3_prepare_v2(m_db, sql, -1, &slot, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
            (void)CheckResult(code);
        }
    }
    return slot;
}

sqlite3_stmt* FileSystemSqlDatabase::PrepareNamed(const char* format, const std::string& table)
{
    if (m_db == nullptr || table.find('\0') != std::string::npos)
        return nullptr;
    std::string sql = format;
    sql.replace(sql.find("%s"), 2, QuoteIdentifier(table));
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(statement);
        (void)CheckResult(code);
        return nullptr;
    }
    return statement;
}

int FileSystemSqlDatabase::BindKey(sqlite3_stmt* statement, const std::string& key)
{
    // The empty key is bound as empty text, not NULL: NULL keys escape the key's uniqueness, so
    // every write of the empty key would add a row instead of replacing the last one.
    return sqlite3_bind_text(statement, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
}

void FileSystemSqlDatabase::RefreshPageCount()
{
    if (m_db != nullptr)
        (void)sqlite3_exec(m_db, "PRAGMA page_count;", &OnPragmaRow, this, nullptr);
}

void FileSystemSqlDatabase::Dispatch(FileSystemSqlRequest&& request)
{
    switch (request.kind) {
    case FileSystemSqlRequest::Read:
        HandleRead(std::move(request));
        break;
    case FileSystemSqlRequest::Write:
        HandleWrite(std::move(request));
        break;
    case FileSystemSqlRequest::Delete:
        HandleDelete(std::move(request));
        break;
    case FileSystemSqlRequest::Clear:
        HandleClear(std::move(request));
        break;
    case FileSystemSqlRequest::Begin:
        BeginTransaction();
        break;
    case FileSystemSqlRequest::End:
        EndTransaction();
        break;
    default:
        break;
    }
}

void FileSystemSqlDatabase::HandleRead(FileSystemSqlRequest&& request)
{
    if (m_layout == Layout::NamedTables) {
        // Only whole-table reads exist in this layout; any other read has no answer.
        if (RowKey(request.key) != "*")
            return;
        if (!ReadTable(request, TableName(request.key))) {
            request.error = FileSystemSqlRequest::kNotFound;
            Post(std::move(request));
        }
        return;
    }

    sqlite3_stmt* statement = CachedStatement(m_select, "SELECT DATA FROM cache WHERE KEY = ?");
    if (statement == nullptr) {
        request.error = FileSystemSqlRequest::kDatabaseFailure;
        Post(std::move(request));
        return;
    }
    int code = BindKey(statement, request.key);
    if (code != SQLITE_OK) {
        sqlite3_reset(statement);
        (void)CheckResult(code);
        request.error = FileSystemSqlRequest::kDatabaseFailure;
        Post(std::move(request));
        return;
    }
    code = sqlite3_step(statement);
    if (code == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(statement, 0);
        int length = sqlite3_column_bytes(statement, 0);
        if (blob != nullptr && length > 0)
            request.data.assign(static_cast<const char*>(blob), static_cast<size_t>(length));
        else
            request.error = FileSystemSqlRequest::kNotFound;
        sqlite3_reset(statement);
    } else if (code == SQLITE_DONE) {
        request.error = FileSystemSqlRequest::kNotFound;
        request.data.clear();
        sqlite3_reset(statement);
    } else {
        sqlite3_reset(statement);
        (void)CheckResult(code);
        request.error = FileSystemSqlRequest::kDatabaseFailure;
    }
    if (m_select != nullptr)
        sqlite3_clear_bindings(m_select);
    Post(std::move(request));
}

bool FileSystemSqlDatabase::ReadTable(FileSystemSqlRequest& request, const std::string& table)
{
    if (!EnsureTable(table, false))
        return false;
    sqlite3_stmt* statement = PrepareNamed("SELECT KEY,DATA FROM %s;", table);
    if (statement == nullptr)
        return false;
    int code;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        // A NULL key or value (an empty key written by an older client) reads as empty text, so
        // that such a row is served rather than silently dropped.
        const unsigned char* key = sqlite3_column_text(statement, 0);
        const unsigned char* value = sqlite3_column_text(statement, 1);
        // Values are text: a stored NUL byte ends the value.
        Post(request.MakeRowResult(key ? reinterpret_cast<const char*>(key) : "",
                                   value ? reinterpret_cast<const char*>(value) : ""));
    }
    Post(request.MakeTableEndResult());
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE) {
        (void)CheckResult(code);
        return false;
    }
    return true;
}

bool FileSystemSqlDatabase::ChangeRow(FileSystemSqlRequest& request, RowChange change)
{
    bool named = m_layout == Layout::NamedTables;
    bool write = change == RowChange::Write;
    sqlite3_stmt* statement = nullptr;
    std::string rowKey;
    if (named) {
        // A delete creates a missing table as a write does, so both find the table alike.
        std::string table = TableName(request.key);
        if (!EnsureTable(table, true))
            return false;
        statement = PrepareNamed(write ? "INSERT OR REPLACE INTO %s(KEY,DATA) VALUES(?,?);"
                                       : "DELETE FROM %s WHERE KEY = ?;",
                                 table);
        rowKey = RowKey(request.key);
    } else {
        statement = write ? CachedStatement(m_insert, "INSERT OR REPLACE INTO cache(KEY,DATA) VALUES(?,?)")
                          : CachedStatement(m_delete, "DELETE FROM cache WHERE KEY = ?");
        rowKey = request.key;
    }
    if (statement == nullptr)
        return false;

    int code = BindKey(statement, rowKey);
    if (code == SQLITE_OK && write) {
        // Values are bound by length, so any byte (NUL included) goes in as given.
        const std::string& data = request.data;
        code = named ? sqlite3_bind_text(statement, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC)
                     : sqlite3_bind_blob(statement, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    }
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_DONE)
            code = SQLITE_OK;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (named)
        sqlite3_finalize(statement);
    return CheckResult(code);
}

void FileSystemSqlDatabase::HandleWrite(FileSystemSqlRequest&& request)
{
    if (ChangeRow(request, RowChange::Write))
        RefreshPageCount();
    else
        request.error = FileSystemSqlRequest::kDatabaseFailure;
    Post(std::move(request));
}

void FileSystemSqlDatabase::HandleDelete(FileSystemSqlRequest&& request)
{
    if (!ChangeRow(request, RowChange::Delete))
        request.error = FileSystemSqlRequest::kDatabaseFailure;
    Post(std::move(request));
}

void FileSystemSqlDatabase::HandleClear(FileSystemSqlRequest&& request)
{
    // Only this store's own file goes: other stores may keep their files in the same folder.
    CloseDatabase();
    (void)StoreFiles::RemoveRegularFile(m_path);
    std::string folder = StoreFiles::PathParentDirectory(m_path);
    if (!folder.empty())
        (void)StoreFiles::EnsureDirectory(folder);
    m_knownTables.clear();
    if (!Open())
        request.error = FileSystemSqlRequest::kDatabaseFailure;
    Post(std::move(request));
}

void FileSystemSqlDatabase::BeginTransaction()
{
    if (!m_inTransaction)
        StepTransaction(m_begin, "BEGIN", true);
}

void FileSystemSqlDatabase::EndTransaction()
{
    if (m_inTransaction)
        StepTransaction(m_end, "END", false);
}

void FileSystemSqlDatabase::StepTransaction(sqlite3_stmt*& slot, const char* sql, bool inTransactionAfter)
{
    sqlite3_stmt* statement = CachedStatement(slot, sql);
    if (statement == nullptr)
        return;
    int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (code == SQLITE_DONE)
        m_inTransaction = inTransactionAfter;
    else
        (void)CheckResult(code);
}

} // namespace hvn
