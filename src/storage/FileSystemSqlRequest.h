#pragma once

// One request to a key/value file store. It is moved, never copied, from the caller into the
// store's queue, to the store thread, into the results list and back to the pumping thread.

#include <cstdint>
#include <functional>
#include <string>

namespace hvn {

struct FileSystemSqlRequest {
    enum Kind : int32_t {
        Moved = -1, // the contents were moved away
        Read = 0,
        Write = 1,
        Delete = 2,
        Clear = 3,
        Nop = 4,
        Begin = 5,
        End = 6,
    };

    // Error codes reported to onError, errno-style.
    static constexpr uint32_t kNotFound = 2;
    static constexpr uint32_t kDatabaseFailure = 5;

    // In the named-table layout the key is the table name, a separator and the row key; a read
    // whose row key is "*" reads the whole table. Its rows come back one result each, then one
    // result marked tableEnd. The mark is a flag, not a key: any text, "--end--" included, can
    // be a row's key.

    int32_t kind = Nop;
    std::string key;
    std::string data; // raw bytes: the value of a write, the value found by a read

    std::function<void()> onCleared;
    std::function<void(const std::string& key)> onStored;
    std::function<void(const std::string& key, const std::string& bytes)> onData;
    std::function<void(const std::string& key, int code, const std::string& text)> onError;
    // The whole-table read has handed over every row.
    std::function<void()> onTableEnd;

    uint32_t error = 0;
    bool tableEnd = false;

    FileSystemSqlRequest() = default;
    FileSystemSqlRequest(FileSystemSqlRequest&& other) noexcept { *this = std::move(other); }
    FileSystemSqlRequest& operator=(FileSystemSqlRequest&& other) noexcept
    {
        kind = other.kind;
        key = std::move(other.key);
        data = std::move(other.data);
        onCleared = std::move(other.onCleared);
        onStored = std::move(other.onStored);
        onData = std::move(other.onData);
        onError = std::move(other.onError);
        onTableEnd = std::move(other.onTableEnd);
        error = other.error;
        tableEnd = other.tableEnd;
        other.kind = Moved;
        return *this;
    }
    FileSystemSqlRequest(const FileSystemSqlRequest&) = delete;
    FileSystemSqlRequest& operator=(const FileSystemSqlRequest&) = delete;

    // A result of a whole-table read: a new record with the request's callbacks copied.
    [[nodiscard]] FileSystemSqlRequest MakeRowResult(std::string rowKey, std::string bytes) const
    {
        FileSystemSqlRequest result;
        result.kind = kind;
        result.key = std::move(rowKey);
        result.data = std::move(bytes);
        result.onCleared = onCleared;
        result.onStored = onStored;
        result.onData = onData;
        result.onError = onError;
        result.onTableEnd = onTableEnd;
        return result;
    }

    // The last result of a whole-table read, after its rows.
    [[nodiscard]] FileSystemSqlRequest MakeTableEndResult() const
    {
        FileSystemSqlRequest result = MakeRowResult({}, {});
        result.tableEnd = true;
        return result;
    }
};

} // namespace hvn
