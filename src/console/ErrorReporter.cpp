/*
 * Sends error reports, either at once or, from a dying process, through a file that a later run
 * posts. RefreshSnapshot copies the application's state into one of two slots and publishes its
 * index; Report and WritePendingReport start from that copy. Report drops repeats, rebases the
 * stack and calls Send, which builds URL and body and hands them to the transport.
 * WritePendingReport prepares the same data in static storage and writes it with Encode to a path
 * fixed at construction. PostPendingReports finds such files, checks them with Decode, passes them
 * to Send and deletes them.
 */
#include "console/ErrorReporter.h"

#include "console/ErrorReportTransport.h"
#include "core/Assertions.h"
#include "core/PacketBuffer.h"
#include "core/Thread.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace hvn {
namespace {

constexpr uint32_t kPendingMagic = 0x4B45'5250; // "KERP"
constexpr uint8_t kPendingVersion = 1;
constexpr char kPendingPrefix[] = "error-report-";
constexpr char kPendingSuffix[] = ".pending";
// Far above any record Encode writes; a larger file is not one of ours.
constexpr size_t kMaxPendingSize = 16 * 1024;

// Big-endian writer over caller storage, for the signal handler: no allocation. Overflow is
// sticky and makes the whole record unusable.
struct FixedWriter {
    uint8_t* data;
    size_t capacity;
    size_t position = 0;
    bool overflow = false;

    void Bytes(const void* bytes, size_t n)
    {
        // Comparing with the room left, instead of adding n to position, cannot wrap around;
        // position never exceeds capacity.
        if (overflow || n > capacity - position) {
            overflow = true;
            return;
        }
        std::memcpy(data + position, bytes, n);
        position += n;
    }
    void U8(uint32_t v)
    {
        uint8_t b = static_cast<uint8_t>(v);
        Bytes(&b, 1);
    }
    void U16(uint32_t v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v);
    }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    // Writes at most limit - 1 bytes and then the NUL, so a 64-byte field takes up to 63
    // characters and always ends.
    void CString(const char* text, size_t limit) { Bytes(text, strnlen(text, limit - 1)), U8(0); }
};

// Copies a text read from a file into a fixed field; false when it does not fit.
bool CopyText(char* target, size_t capacity, const String& text)
{
    // The terminator needs a byte too: 63 characters fit a 64-byte field, 64 do not.
    if (text.Length() >= capacity)
        return false;
    std::memcpy(target, text.CStr(), text.Length());
    target[text.Length()] = 0;
    return true;
}

void CopyCut(char* target, size_t capacity, const String& text)
{
    size_t n = text.Length() < capacity - 1 ? text.Length() : capacity - 1;
    std::memcpy(target, text.CStr(), n);
    target[n] = 0;
}

uint64_t WallClockMs()
{
    // Whole seconds scaled to milliseconds. time is among the functions POSIX lets a signal
    // handler call.
    return static_cast<uint64_t>(std::time(nullptr)) * 1000;
}

// The record storage of the signal handler; only the one thread inside the handler uses it.
PendingErrorReport g_handlerRecord;
// As large as the biggest record Decode accepts, so whatever the handler manages to encode is not
// refused for its size.
uint8_t g_handlerBytes[kMaxPendingSize];

} // namespace

void ErrorReportFields::Capture(ErrorReportInfo& info)
{
    CopyCut(baseUrl, sizeof baseUrl, info.BaseUrl());
    CopyCut(clientToken, sizeof clientToken, info.ClientToken());
    CopyCut(systemName, sizeof systemName, info.SystemName());
    CopyCut(userName, sizeof userName, info.UserName());
    clientId = info.ClientId();
    mode = info.ReportMode();
    std::vector<uint8_t> block;
    info.WriteExtraData(block);
    // A block longer than the fixed array is cut at its end: 300 bytes leave the first 256.
    extraLength = static_cast<uint16_t>(block.size() < kExtraCapacity ? block.size() : kExtraCapacity);
    if (extraLength > 0)
        std::memcpy(extra, block.data(), extraLength);
}

// Writes the fields in exactly the order Decode reads them; a change to one needs the same change
// in the other, and a new kPendingVersion so that older files are refused. Answers the length, or
// 0 when the record does not fit.
size_t PendingErrorReport::Encode(uint8_t* out, size_t capacity) const
{
    FixedWriter w{out, capacity};
    w.U32(kPendingMagic);
    w.U8(kPendingVersion);
    w.U8(flags);
    w.U64(timeStampMs);
    w.U32(static_cast<uint32_t>(fields.clientId));
    w.U16(fields.mode);
    w.CString(fields.baseUrl, sizeof fields.baseUrl);
    w.CString(fields.clientToken, sizeof fields.clientToken);
    w.CString(fields.systemName, sizeof fields.systemName);
    w.CString(fields.userName, sizeof fields.userName);
    w.CString(message, sizeof message);
    w.U16(fields.extraLength);
    w.Bytes(fields.extra, fields.extraLength);
    w.U16(static_cast<uint32_t>(trace.count));
    if (trace.count > 0) {
        w.U64(trace.entryOffset);
        for (int32_t i = 0; i < trace.count; ++i)
            w.U64(trace.offsets[i]);
    }
    if (w.overflow)
        return 0;
    // A check value over the whole record, so a file cut or changed on disk is recognised.
    w.U32(static_cast<uint32_t>(crc32(0L, out, static_cast<uInt>(w.position))));
    // Checked again because the four check bytes themselves may be what no longer fits.
    return w.overflow ? 0 : w.position;
}

bool PendingErrorReport::Decode(const uint8_t* bytes, size_t n)
{
    // Fewer than four bytes cannot hold the check value, and n - 4 below would wrap around. An
    // empty file, left by a process that died right after opening it, ends here.
    if (n < 4 || n > kMaxPendingSize)
        return false;
    uint32_t stored = (uint32_t(bytes[n - 4]) << 24) | (uint32_t(bytes[n - 3]) << 16)
        | (uint32_t(bytes[n - 2]) << 8) | uint32_t(bytes[n - 1]);
    if (static_cast<uint32_t>(crc32(0L, bytes, static_cast<uInt>(n - 4))) != stored)
        return false;

    PacketBuffer in = PacketBuffer::View(bytes, n - 4);
    uint32_t magic = in.ReadU32();
    uint8_t version = in.ReadU8();
    flags = in.ReadU8();
    timeStampMs = in.ReadU64();
    fields.clientId = static_cast<int32_t>(in.ReadU32());
    fields.mode = in.ReadU16();
    String baseUrl, token, system, user, text;
    in.ReadString(baseUrl);
    in.ReadString(token);
    in.ReadString(system);
    in.ReadString(user);
    in.ReadString(text);
    fields.extraLength = in.ReadU16();
    // The length is tested first, so that a too large one never reaches ReadBytes and the fixed
    // array.
    bool sound = fields.extraLength <= ErrorReportFields::kExtraCapacity
        && in.ReadBytes(fields.extra, fields.extraLength);
    uint16_t count = in.ReadU16();
    sound = sound && count <= kMaxStackFrames;
    // A count that failed the test becomes 0, which keeps the loop below inside offsets.
    trace.count = sound ? count : 0;
    if (trace.count > 0) {
        trace.entryOffset = in.ReadU64();
        for (int32_t i = 0; i < trace.count; ++i)
            trace.offsets[i] = in.ReadU64();
    }
    // Nothing may be left over and no read may have failed, so a record of another layout is
    // refused. On false the object is already partly overwritten, and the caller must discard it.
    return sound && !in.HasError() && in.Remaining() == 0 && magic == kPendingMagic && version == kPendingVersion
        && CopyText(fields.baseUrl, sizeof fields.baseUrl, baseUrl)
        && CopyText(fields.clientToken, sizeof fields.clientToken, token)
        && CopyText(fields.systemName, sizeof fields.systemName, system)
        && CopyText(fields.userName, sizeof fields.userName, user)
        && CopyText(message, sizeof message, text);
}

ErrorReporter::ErrorReporter(ErrorReportInfo& info, ErrorReportTransport& transport, const std::string& pendingFolder)
    : m_info(info)
    , m_transport(transport)
    , m_pendingFolder(pendingFolder)
{
    if (!pendingFolder.empty()) {
        // The path is built now because the signal handler cannot allocate. The process id keeps
        // clients that share the folder from overwriting each other's file. A path too long for
        // m_pendingPath is not copied, and WritePendingReport gives up when that field is empty.
        std::string path = pendingFolder + "/" + kPendingPrefix + std::to_string(::getpid()) + kPendingSuffix;
        if (path.size() < sizeof m_pendingPath)
            std::memcpy(m_pendingPath, path.c_str(), path.size() + 1);
    }
    // Gives Published real fields before the first report. Capture asks the application, so the
    // reporter has to be constructed on the main thread.
    RefreshSnapshot();
}

void ErrorReporter::RefreshSnapshot()
{
    // Fills the slot that is not published, 0 and 1 in turn. A relaxed load is enough here, since
    // the index is changed by this method alone, on the main thread.
    int32_t next = 1 - m_published.load(std::memory_order_relaxed);
    // Capture writes only as much of extra as the new block holds; the reset removes the rest of
    // an older one.
    m_snapshots[next] = ErrorReportFields{};
    m_snapshots[next].Capture(m_info);
    // The release store comes last and pairs with the acquire load in Published, so that a reader
    // who sees the new index also sees the filled slot.
    m_published.store(next, std::memory_order_release);
}

const ErrorReportFields& ErrorReporter::Published() const
{
    return m_snapshots[m_published.load(std::memory_order_acquire)];
}

void ErrorReporter::Report(const char* message, const StackTraceRecord* trace, uint32_t flags)
{
    // The application may be asked only on the main thread; other threads report with the fields
    // published last.
    if (IsMainThread())
        RefreshSnapshot();
    // A copy: the main thread may publish new fields while this thread builds.
    ErrorReportFields fields = Published();
    std::string_view text = message ? std::string_view(message) : std::string_view();
    // Leaves before the key is stored, so the same error can still be sent once a base URL is
    // known.
    if (fields.baseUrl[0] == 0)
        return;
    if ((flags & kReportDeduplicate) != 0) {
        // The trace enters the key even when the flags keep the stack out of the packet, so one
        // message from two places counts as two errors.
        uint32_t key = ReportKey(text, trace);
        // The lock ends with this block. Send may wait on the network when called off the main
        // thread and must not hold up other reporters.
        std::lock_guard lock(m_sentMutex);
        // Kept here, right before the report goes to the transport.
        if (!m_sentKeys.insert(key).second)
            return;
    }
    bool withStack = (flags & kReportWithStack) != 0 && trace != nullptr && trace->count > 0;
    RebasedTrace rebased;
    if (withStack)
        RebaseTrace(*trace, rebased);
    Send(fields, text, withStack ? &rebased : nullptr, WallClockMs());
}

void ErrorReporter::Send(const ErrorReportFields& fields, std::string_view message, const RebasedTrace* trace,
                         uint64_t timeStampMs)
{
    String url = BuildReportUrl(fields, timeStampMs);
    PacketBuffer packet = BuildReportPacket(fields, message, trace);
    String body = BuildReportBody(packet);
    m_transport.Post(url, body);
}

// Meant for the fatal-signal handler: it works in static storage with plain system calls and does
// not allocate. The stack is rebased here because the module addresses are known only in this
// process. No key is checked; the de-duplicate flag is merely stored.
bool ErrorReporter::WritePendingReport(const char* message, const StackTraceRecord* trace, uint32_t flags)
{
    if (m_pendingPath[0] == 0)
        return false;
    PendingErrorReport& record = g_handlerRecord;
    record.fields = Published();
    record.timeStampMs = WallClockMs();
    record.flags = flags;
    size_t length = message ? strnlen(message, sizeof record.message - 1) : 0;
    std::memcpy(record.message, message ? message : "", length);
    record.message[length] = 0;
    if ((flags & kReportWithStack) != 0 && trace != nullptr && trace->count > 0)
        RebaseTrace(*trace, record.trace);
    else
        record.trace.count = 0;

    size_t n = record.Encode(g_handlerBytes, sizeof g_handlerBytes);
    if (n == 0)
        return false;
    // Readable by the owner alone, as the record holds the client token and user name. An earlier
    // file of the same name is replaced.
    int fd = ::open(m_pendingPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < n) {
        // A short write goes on with the rest; an error ends the loop. The cut file stays behind,
        // but its check value will not match, so a later run deletes it.
        ssize_t written = ::write(fd, g_handlerBytes + done, n - done);
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    ::close(fd);
    return done == n;
}

// Answers how many reports were handed to the transport, not how many arrived, since Post gives no
// result.
size_t ErrorReporter::PostPendingReports()
{
    if (m_pendingFolder.empty())
        return 0;
    DIR* dir = ::opendir(m_pendingFolder.c_str());
    if (dir == nullptr)
        return 0;
    // The names are collected first, so that no file is deleted while readdir still walks the
    // folder.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.starts_with(kPendingPrefix) && name.ends_with(kPendingSuffix))
            names.emplace_back(name);
    }
    ::closedir(dir);

    size_t posted = 0;
    auto record = std::make_unique<PendingErrorReport>();
    std::vector<uint8_t> bytes;
    for (const std::string& name : names) {
        std::string path = m_pendingFolder + "/" + name;
        // This process's own file is left alone, as the handler may write it at any time.
        if (path == m_pendingPath)
            continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat info {};
        // The size limit is applied before the buffer is allocated; a file that fails leaves it
        // empty.
        bool sound = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
            && static_cast<uint64_t>(info.st_size) <= kMaxPendingSize;
        bytes.assign(sound ? static_cast<size_t>(info.st_size) : 0, 0);
        size_t done = 0;
        while (sound && done < bytes.size()) {
            ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        ::close(fd);
        *record = PendingErrorReport{};
        // An unreadable or damaged file is deleted, or every later run would try it again.
        if (!sound || done != bytes.size() || !record->Decode(bytes.data(), bytes.size())) {
            ::unlink(path.c_str());
            continue;
        }
        // A run that crashed before it knew where to send posts to today's service.
        if (record->fields.baseUrl[0] == 0)
            std::memcpy(record->fields.baseUrl, Published().baseUrl, sizeof record->fields.baseUrl);
        // Still nowhere to send: the file stays for a later run.
        if (record->fields.baseUrl[0] == 0)
            continue;
        // Sent with the time of the crash, not of this run. The file goes right after the
        // hand-over, so each report is tried once.
        Send(record->fields, record->message, record->trace.count > 0 ? &record->trace : nullptr,
             record->timeStampMs);
        ::unlink(path.c_str());
        ++posted;
    }
    return posted;
}

} // namespace hvn
