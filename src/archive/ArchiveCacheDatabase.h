#pragma once

// One archive cache database: a SQLite file holding an archive's index row and its groups, in the
// archive's row form. The cache keeps one record per main file and one per core file.
//
// Cache thread only, except Close, which the folder-move thread and shutdown may call while they
// hold the archive's claim.

#include "archive/DataBlock.h"
#include "archive/SqlCacheRequest.h"
#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <span>

struct sqlite3;
struct sqlite3_stmt;

namespace hvn {

class SqlCacheManager;

// Row forms of the cache rows: the plain data behind a zlib wrapper, or the container as received.
inline constexpr int32_t RowFormZlib = 1;
inline constexpr int32_t RowFormContainer = 2;

// The tag that opens a zlib-wrapped row: "ZLB" and the byte 1.
inline constexpr uint8_t ZlibRowTag[4] = { 0x5A, 0x4C, 0x42, 0x01 };

// What a database file is for.
enum class SqlCacheFileKind : uint32_t {
    Core = 0,          // read only, never written, deleted or repaired
    Main = 1,
    MainWithCore = 2,  // the main file of an archive that also has a core file
};

class SqlCache {
public:
    // The application id of every cache file: the four little-endian bytes "Tarn".
    static constexpr uint32_t kApplicationId = 1852989780u;
    static constexpr uint32_t kUserVersion = 2;

    enum Statement : uint32_t {
        PageCount,
        FreelistCount,
        InsertGroup,
        InsertIndex,
        SelectGroup,
        SelectIndex,
        SelectAll,
        DeleteGroup,
        DeleteIndex,
        Begin,
        End,
        StatementCount,
    };

    SqlCache() = default;
    ~SqlCache();
    SqlCache(const SqlCache&) = delete;
    SqlCache& operator=(const SqlCache&) = delete;

    // The SQLite result codes that mean a damaged file.
    [[nodiscard]] static bool IsDamageCode(int code);

    // The zlib wrapper of `plain`: tag, big-endian length, then the compressed stream.
    [[nodiscard]] static bool BuildZlibRow(std::span<const uint8_t> plain, DataBlock& out);
    // The same row around deflate data that already decodes to `plain`: the stream is a zlib
    // header, the data as it is and the Adler-32 of `plain`, so nothing is compressed again.
    // Reuses the memory of `out` when it is large enough.
    [[nodiscard]] static bool BuildZlibRowFromDeflate(std::span<const uint8_t> deflate, std::span<const uint8_t> plain,
                                                      DataBlock& out);
    // The size of that row, and the row written into `out` of exactly that size (for a row
    // built where its final owner holds it).
    [[nodiscard]] static size_t ZlibRowSizeFromDeflate(size_t deflateBytes) { return 8 + 2 + deflateBytes + 4; }
    static void WriteZlibRowFromDeflate(std::span<const uint8_t> deflate, std::span<const uint8_t> plain,
                                        std::span<uint8_t> out);

    // The rollback journal beside the file at `path`, there while a write batch is open or after
    // a process died within one.
    [[nodiscard]] static String JournalPath(const String& path);
    // Removes the file at `path` and its journal; answers whether the file itself went.
    static bool RemoveFiles(const String& path);

    // Opens or creates the file at `path`, creates the tables and applies the settings.
    [[nodiscard]] bool OpenDatabase();
    // Runs the settings; answers whether SQLite accepted them.
    bool ApplyPragmas(bool newFile);
    // Finalizes the statements and closes the connection. False when any finalize or the close
    // failed; a connection that would not close stays open. Waits for a running scan to let go.
    [[nodiscard]] bool Close();
    // The prepared statement of a slot, prepared on first use; null when it cannot be prepared,
    // with the reason in LastPrepareCode (SQLITE_BUSY while another process holds the file).
    [[nodiscard]] sqlite3_stmt* GetStatement(Statement slot);
    [[nodiscard]] int LastPrepareCode() const { return prepareCode_; }
    // Steps "END" when a transaction is open. A busy database queues a commit at the head of the
    // manager's work list and answers false.
    [[nodiscard]] bool Commit();
    // Re-reads the page count after writes; a change marks the cache sizes for a new sum.
    void RefreshPageCount();
    // Turns a stored DATA blob into the plain file data of `result` (its group and row form say
    // how). Container rows need the index the manager publishes for the archive; without a
    // manager (null) only zlib rows decode. Any thread.
    [[nodiscard]] static bool DecodeRow(SqlCacheManager* manager, std::span<const uint8_t> stored, SqlCacheResult& result);
    // How many bytes decoding `stored` produces as far as its header tells, or its own size when
    // the header tells nothing: what a run of rows costs to decode, which the stored size of a
    // well-compressed row understates many times over. A forged length counts no more than a
    // container may hold. Any thread.
    [[nodiscard]] static size_t DecodedSizeOf(std::span<const uint8_t> stored);
    // Rebuilds the file without its free pages; answers the SQLite result code.
    int Vacuum();
    // Remembers a damage code; true when the code was one.
    bool NoteCode(int code);

    SqlCacheManager* owner = nullptr;
    uint32_t archive = UINT32_MAX;
    bool open = false;
    std::atomic<bool> needsVerification{false};
    std::atomic<bool> inUse{false};
    std::atomic<bool> closeRequested{false};
    bool closed = true;
    SqlCacheFileKind kind = SqlCacheFileKind::Main;
    std::atomic<bool> damaged{false};
    bool inTransaction = false;
    std::atomic<uint64_t> ownerThread{0};
    String path;
    uint32_t pageSize = 0;
    uint32_t pageCount = 0;
    uint32_t freelistCount = 0;
    bool vacuumed = false;
    sqlite3* connection = nullptr;

private:
    static int OnPragmaRow(void* self, int columns, char** values, char** names);

    sqlite3_stmt* statements_[StatementCount] = {};
    int prepareCode_ = 0;
    int openCode_ = 0; // the result of the last failed open, 0 after a successful one
};

} // namespace hvn
