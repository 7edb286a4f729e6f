#include "archive/ArchiveCacheDatabase.h"

#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/SqlCacheManager.h"
#include "archive/WholeInflate.h"
#include "core/Assertions.h"
#include "core/File.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace hvn {

namespace {

const char* const kStatementTexts[SqlCache::StatementCount] = {
    "PRAGMA page_count;",
    "PRAGMA freelist_count;",
    "INSERT OR REPLACE INTO cache(KEY,DATA,VERSION,CRC) VALUES(?,?,?,?);",
    "INSERT OR REPLACE INTO cache_index(KEY,DATA,VERSION,CRC) VALUES(1,?,?,?)",
    "SELECT DATA,VERSION,CRC FROM cache WHERE KEY = ?",
    "SELECT DATA,VERSION,CRC FROM cache_index WHERE KEY = 1",
    "SELECT DATA,VERSION,CRC,KEY FROM cache",
    "DELETE FROM cache WHERE KEY = ?",
    "DELETE FROM cache_index WHERE KEY = 1",
    "BEGIN",
    "END",
};

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS cache(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);"
    "CREATE TABLE IF NOT EXISTS cache_index(KEY INTEGER PRIMARY KEY,DATA BLOB,VERSION INTEGER,CRC INTEGER);";

// Run on a new file before its tables are made. Nothing is ever synced: the file is rebuilt from
// the network when it is lost, and under SQLite's default synchronous level the two tables of a new
// file alone cost a sync of the journal, the folder and the file each, up to a few hundred
// milliseconds at the start of a first fetch on a busy disk. The rollback journal stays: a process
// that dies within a write batch leaves the batch's pages half written, and the journal is what
// the next opening rolls them back with (journal writes without syncs only fail to protect
// against the whole system going down). A cold fetch appends to the file, and pages past the
// file's old end are never copied into the journal: it holds only the few pages that were there
// before the batch (the first page, the table's last leaf and the pages above it).
// New files take pages of 32 KiB: a fetch of large groups writes its rows through a write call per
// page, and 4 KiB pages made the writes of the disk cache last longer than the transfer itself.
const char kNewFileWrites[] = "PRAGMA page_size=32768;PRAGMA journal_mode=DELETE;PRAGMA synchronous=OFF;";

// A file made before keeps the page size it was made with.
const char kSettings[] =
    "PRAGMA page_size;PRAGMA page_count;PRAGMA freelist_count;PRAGMA temp_store=MEMORY;"
    "PRAGMA journal_mode=DELETE;PRAGMA synchronous=OFF;PRAGMA auto_vacuum=NONE;";

uint64_t KernelThreadId()
{
    return uint64_t(syscall(SYS_gettid));
}

} // namespace

SqlCache::~SqlCache()
{
    if (connection)
        (void)Close();
}

bool SqlCache::IsDamageCode(int code)
{
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_NOLFS:
    case SQLITE_FORMAT:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

bool SqlCache::NoteCode(int code)
{
    if (!IsDamageCode(code))
        return false;
    damaged.store(true, std::memory_order_release);
    return true;
}

namespace {

// A zlib row starts with its tag and the plain length, big-endian.
void WriteZlibRowHeader(uint8_t* bytes, uint32_t length)
{
    std::memcpy(bytes, ZlibRowTag, 4);
    bytes[4] = uint8_t(length >> 24);
    bytes[5] = uint8_t(length >> 16);
    bytes[6] = uint8_t(length >> 8);
    bytes[7] = uint8_t(length);
}

} // namespace

bool SqlCache::BuildZlibRow(std::span<const uint8_t> plain, DataBlock& out)
{
    uLongf bound = compressBound(uLong(plain.size()));
    if (!out.Allocate(size_t(bound) + 8))
        return false;
    uint8_t* bytes = out.Data();
    WriteZlibRowHeader(bytes, uint32_t(plain.size()));
    uLongf packed = bound;
    if (compress(bytes + 8, &packed, plain.data(), uLong(plain.size())) != Z_OK)
        return false;
    DataBlock trimmed;
    if (!trimmed.Assign({ bytes, size_t(packed) + 8 }))
        return false;
    out = std::move(trimmed);
    return true;
}

bool SqlCache::BuildZlibRowFromDeflate(std::span<const uint8_t> deflate, std::span<const uint8_t> plain,
                                       DataBlock& out)
{
    if (plain.size() > 0xFFFFFFFFu || !out.AllocateReusing(ZlibRowSizeFromDeflate(deflate.size())))
        return false;
    WriteZlibRowFromDeflate(deflate, plain, std::span<uint8_t>(out.Data(), out.Size()));
    return true;
}

void SqlCache::WriteZlibRowFromDeflate(std::span<const uint8_t> deflate, std::span<const uint8_t> plain,
                                       std::span<uint8_t> out)
{
    KILN_VERIFY(out.size() == ZlibRowSizeFromDeflate(deflate.size()) && plain.size() <= 0xFFFFFFFFu);
    uint8_t* bytes = out.data();
    WriteZlibRowHeader(bytes, uint32_t(plain.size()));
    // Deflate with a 32 KiB window and no preset dictionary; 0x7801 is a multiple of 31.
    bytes[8] = 0x78;
    bytes[9] = 0x01;
    if (!deflate.empty())
        std::memcpy(bytes + 10, deflate.data(), deflate.size());
    const uint32_t adler = Adler32Whole(plain);
    uint8_t* tail = bytes + 10 + deflate.size();
    tail[0] = uint8_t(adler >> 24);
    tail[1] = uint8_t(adler >> 16);
    tail[2] = uint8_t(adler >> 8);
    tail[3] = uint8_t(adler);
}

String SqlCache::JournalPath(const String& path)
{
    String journal = path;
    journal.AppendCString("-journal");
    return journal;
}

bool SqlCache::RemoveFiles(const String& path)
{
    // The journal goes first: a journal left beside a new file of the same name would be rolled
    // back into it.
    (void)File::RemoveRegular(JournalPath(path), nullptr);
    return File::RemoveRegular(path, nullptr);
}

bool SqlCache::OpenDatabase()
{
    struct stat info {};
    bool newFile = ::stat(path.CStr(), &info) != 0 || !S_ISREG(info.st_mode);
    int code = sqlite3_open_v2(path.CStr(), &connection, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    openCode_ = code;
    if (code != SQLITE_OK) {
        if (code == SQLITE_ERROR || IsDamageCode(code))
            damaged.store(true, std::memory_order_release);
        if (code == SQLITE_NOMEM && connection) {
            sqlite3_close(connection);
            connection = nullptr;
        }
        return false;
    }
    if (newFile)
        (void)sqlite3_exec(connection, kNewFileWrites, nullptr, nullptr, nullptr);
    code = sqlite3_exec(connection, kSchema, nullptr, nullptr, nullptr);
    openCode_ = code;
    if (code != SQLITE_OK) {
        sqlite3_close(connection);
        connection = nullptr;
        if (code == SQLITE_ERROR || IsDamageCode(code))
            damaged.store(true, std::memory_order_release);
        return false;
    }
    (void)ApplyPragmas(newFile);
    vacuumed = false;
    return true;
}

bool SqlCache::ApplyPragmas(bool newFile)
{
    String text(kSettings);
    if (newFile)
        text.Append(String::CreateFormatted("%s=%u;%s=%u;", "PRAGMA application_id", kApplicationId,
                                            "PRAGMA user_version", kUserVersion));
    else
        text.Append(String::CreateFormatted("%s;%s;", "PRAGMA application_id", "PRAGMA user_version"));
    return sqlite3_exec(connection, text.CStr(), &SqlCache::OnPragmaRow, this, nullptr) == SQLITE_OK;
}

int SqlCache::OnPragmaRow(void* self, int columns, char** values, char** names)
{
    auto* db = static_cast<SqlCache*>(self);
    for (int i = 0; i < columns; ++i) {
        if (!names[i] || !values[i])
            continue;
        uint32_t value = uint32_t(std::strtoul(values[i], nullptr, 10));
        if (std::strcmp(names[i], "page_size") == 0) {
            db->pageSize = value;
        } else if (std::strcmp(names[i], "page_count") == 0) {
            if (value != db->pageCount && db->owner)
                db->owner->MarkSizesChanged();
            db->pageCount = value;
        } else if (std::strcmp(names[i], "freelist_count") == 0) {
            db->freelistCount = value;
        }
    }
    return 0;
}

bool SqlCache::Close()
{
    if (inUse.load(std::memory_order_acquire)) {
        closeRequested.store(true, std::memory_order_release);
        if (ownerThread.load(std::memory_order_acquire) != KernelThreadId()) {
            while (inUse.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool ok = true;
    for (sqlite3_stmt*& statement : statements_) {
        if (statement && sqlite3_finalize(statement) != SQLITE_OK)
            ok = false;
        statement = nullptr;
    }
    if (connection) {
        int code = sqlite3_close(connection);
        if (code != SQLITE_OK) {
            NoteCode(code);
            return false;
        }
        connection = nullptr;
    }
    closed = true;
    open = false;
    inTransaction = false;
    return ok;
}

sqlite3_stmt* SqlCache::GetStatement(Statement slot)
{
    if (statements_[slot])
        return statements_[slot];
    if (!connection || !open) {
        // A file another process holds locked could not be opened; it is tried again later.
        prepareCode_ = (openCode_ & 0xff) == SQLITE_BUSY || (openCode_ & 0xff) == SQLITE_LOCKED ? openCode_ : SQLITE_CANTOPEN;
        return nullptr;
    }
    int code = sqlite3_prepare_v2(connection, kStatementTexts[slot], -1, &statements_[slot], nullptr);
    prepareCode_ = code;
    if (code != SQLITE_OK) {
        statements_[slot] = nullptr;
        NoteCode(code);
        return nullptr;
    }
    return statements_[slot];
}

bool SqlCache::Commit()
{
    if (!inTransaction)
        return true;
    sqlite3_stmt* end = GetStatement(End);
    if (!end)
        return false;
    int code = sqlite3_step(end);
    sqlite3_reset(end);
    if (code == SQLITE_DONE) {
        inTransaction = false;
        return true;
    }
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        SqlCacheRequest commit;
        commit.kind = SqlCacheKind::Commit;
        commit.archive = archive;
        commit.requestClass = 0;
        owner->Requeue(std::move(commit), true, true);
        return false;
    }
    NoteCode(code);
    return false;
}

void SqlCache::RefreshPageCount()
{
    sqlite3_stmt* statement = GetStatement(PageCount);
    if (!statement)
        return;
    int code = sqlite3_step(statement);
    if (code == SQLITE_ROW && std::strcmp(sqlite3_column_name(statement, 0), "page_count") == 0) {
        uint32_t value = uint32_t(sqlite3_column_int(statement, 0));
        if (value != pageCount && owner)
            owner->MarkSizesChanged();
        pageCount = value;
    }
    sqlite3_reset(statement);
    NoteCode(code);
    if (sqlite3_stmt* freelist = GetStatement(FreelistCount)) {
        if (sqlite3_step(freelist) == SQLITE_ROW)
            freelistCount = uint32_t(sqlite3_column_int(freelist, 0));
        sqlite3_reset(freelist);
    }
}

int SqlCache::Vacuum()
{
    int code = sqlite3_exec(connection, "VACUUM; PRAGMA page_count;", &SqlCache::OnPragmaRow, this, nullptr);
    if (code == SQLITE_OK) {
        freelistCount = 0;
        vacuumed = true;
    } else {
        NoteCode(code);
    }
    return code;
}

size_t SqlCache::DecodedSizeOf(std::span<const uint8_t> stored)
{
    auto u32At = [&](size_t at) {
        return uint32_t(stored[at]) << 24 | uint32_t(stored[at + 1]) << 16 | uint32_t(stored[at + 2]) << 8 | stored[at + 3];
    };
    size_t named = 0;
    if (stored.size() >= 8 && std::memcmp(stored.data(), ZlibRowTag, 4) == 0)
        named = u32At(4);
    else if (stored.size() >= CompressedHeaderSize && stored[0] != uint8_t(ContainerType::Stored))
        named = u32At(5);
    return std::max(stored.size(), std::min<size_t>(named, MaxContainerBytes));
}

bool SqlCache::DecodeRow(SqlCacheManager* manager, std::span<const uint8_t> stored, SqlCacheResult& result)
{
    if (stored.data() == nullptr)
        return false;
    if (stored.size() >= 4 && std::memcmp(stored.data(), ZlibRowTag, 4) == 0) {
        if (stored.size() < 8) {
            result.data.Clear();
            return true;
        }
        uint32_t length = uint32_t(stored[4]) << 24 | uint32_t(stored[5]) << 16 | uint32_t(stored[6]) << 8 | stored[7];
        std::span<const uint8_t> payload = stored.subspan(8);
        if (length == 0 || payload.empty()) {
            result.data.Clear();
            return true;
        }
        // A forged length must not reserve more than any container may hold. The block goes to
        // whoever asked for the group and is dropped there, often on another thread a frame later.
        if (length > MaxContainerBytes || !result.data.Allocate(length, BlockMemory::Recycled))
            return false;
        if (!InflateZlibWhole(payload, std::span<uint8_t>(result.data.Data(), length))) {
            result.data.Clear();
            return false;
        }
        return true;
    }
    if (result.form != RowFormContainer)
        return false;
    DataBlock decoded;
    if (DecompressContainer(stored, decoded) != ContainerResult::Ok)
        return false;
    // Multi-file groups are laid out by the archive's index; without an index the row cannot
    // be turned into file data.
    std::shared_ptr<const ArchiveIndex> index = manager ? manager->IndexOf(result.archive) : nullptr;
    if (!index)
        return false;
    uint32_t fileCount = 1;
    if (result.group >= 0)
        fileCount = index->IsSingleFile() ? index->GroupCount() : index->FileCountOf(uint32_t(result.group));
    if (fileCount >= 2) {
        DataBlock unpacked;
        if (!UnpackGroupFiles(unpacked, decoded.Bytes(), fileCount))
            return false;
        result.data = std::move(unpacked);
        return true;
    }
    result.data = std::move(decoded);
    return true;
}

} // namespace hvn
