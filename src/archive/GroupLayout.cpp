#include "archive/GroupLayout.h"

#include <cstring>
#include <vector>

namespace hvn {

namespace {

uint32_t LoadU32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void StoreU32BE(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

} // namespace

bool UnpackGroupFiles(DataBlock& out, std::span<const uint8_t> decoded, uint32_t fileCount)
{
    out.Clear();
    // File counts are 16-bit in the archive index; a larger count cannot come from it, and
    // with no chunks it would only size a header of gigabytes.
    if (decoded.empty() || fileCount == 0 || fileCount > MaxGroupFiles)
        return false;
    const uint64_t chunks = decoded.back();
    const uint64_t tableBytes = chunks * fileCount * 4;
    if (tableBytes > decoded.size() - 1)
        return false;
    const uint64_t tableStart = decoded.size() - 1 - tableBytes;
    const uint8_t* table = decoded.data() + tableStart;

    // First pass: every file's total size. Pieces are cumulative deltas within a chunk; a
    // negative piece, or pieces that together run into the table, mean a damaged group.
    std::vector<uint64_t> sizes(fileCount, 0);
    uint64_t pieceBytes = 0;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        int64_t running = 0;
        for (uint32_t file = 0; file < fileCount; ++file) {
            running += int32_t(LoadU32BE(table + (chunk * fileCount + file) * 4));
            if (running < 0)
                return false;
            sizes[file] += uint64_t(running);
            pieceBytes += uint64_t(running);
            if (pieceBytes > tableStart)
                return false;
        }
    }

    // The total stays below the decoded length, so the 32-bit offsets cannot overflow.
    const uint64_t headerBytes = 4 * uint64_t(fileCount) + 5;
    const uint64_t total = headerBytes + pieceBytes;
    if (total > UINT32_MAX || !out.Allocate(size_t(total)))
        return false;
    uint8_t* target = out.Data();
    target[0] = IndexedGroupFormat;
    std::vector<uint64_t> cursors(fileCount);
    uint64_t offset = headerBytes;
    for (uint32_t file = 0; file < fileCount; ++file) {
        StoreU32BE(target + 1 + 4 * size_t(file), uint32_t(offset));
        cursors[file] = offset;
        offset += sizes[file];
    }
    StoreU32BE(target + 1 + 4 * size_t(fileCount), uint32_t(offset));

    // Second pass: copy each piece to its file's cursor. The first pass proved that every
    // piece lies before the table and every file fits its slot.
    uint64_t readCursor = 0;
    for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
        int64_t running = 0;
        for (uint32_t file = 0; file < fileCount; ++file) {
            running += int32_t(LoadU32BE(table + (chunk * fileCount + file) * 4));
            if (running > 0)
                std::memcpy(target + cursors[file], decoded.data() + readCursor, size_t(running));
            cursors[file] += uint64_t(running);
            readCursor += uint64_t(running);
        }
    }
    return true;
}

bool GroupFileBytes(std::span<const uint8_t> group, uint32_t slot, std::span<const uint8_t>& file)
{
    const uint64_t entry = 1 + 4 * uint64_t(slot);
    if (entry + 8 > group.size())
        return false;
    const uint32_t start = LoadU32BE(group.data() + entry);
    const uint32_t end = LoadU32BE(group.data() + entry + 4);
    if (start > end || end > group.size())
        return false;
    file = group.subspan(start, end - start);
    return true;
}

bool ExtractGroupFile(DataBlock& out, std::span<const uint8_t> group, uint32_t slot)
{
    out.Clear();
    std::span<const uint8_t> file;
    if (!GroupFileBytes(group, slot, file))
        return false;
    return out.Assign(file);
}

} // namespace hvn
