// The queue of waiting lines and the console script keywords "pause" and "include".
#include "console/Console.h"

#include "console/ConsoleHost.h"
#include "core/File.h"
#include "core/FilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hvn {

namespace {

constexpr uint64_t kDefaultPauseMs = 5000;

bool IsScriptSeparator(char c)
{
    return c == ' ' || c == '\t';
}

bool IsScriptLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool StartsWith(const String& text, const char* prefix)
{
    size_t length = std::strlen(prefix);
    return text.Length() >= length && std::memcmp(text.Begin(), prefix, length) == 0;
}

// The seconds of "pause n": the second field when it reads as 1 to 59, else 0 (no wait).
int64_t PauseSeconds(const String& line)
{
    const char* p = line.Begin();
    const char* end = line.End();
    int field = 0;
    while (p < end) {
        while (p < end && IsScriptSeparator(*p))
            ++p;
        if (p == end)
            break;
        const char* stop = p;
        while (stop < end && !IsScriptSeparator(*stop))
            ++stop;
        if (++field == 2) {
            std::string text(p, stop);
            long seconds = std::strtol(text.c_str(), nullptr, 10);
            return seconds >= 1 && seconds <= 59 ? seconds : 0;
        }
        p = stop;
    }
    return 0;
}

// Opens a script read-only. Only regular files count: a directory, a device or a pipe could
// block or never end. Answers 0 or the error number.
int OpenScript(File& file, const String& path)
{
    file.SetPath(path);
    int error = 0;
    // Non-blocking, so that naming a pipe cannot hang the client before the type check.
    if (!file.Open(O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, &error))
        return error != 0 ? error : ENOENT;
    struct stat info {};
    if (fstat(file.Descriptor(), &info) != 0) {
        error = errno;
        (void)file.Close();
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        (void)file.Close();
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    return 0;
}

} // namespace

void Console::ProcessPendingLine()
{
    if (m_pendingLines.empty()) {
        m_pauseUntil = 0;
        return;
    }
    uint64_t now = m_host.FrameMilliseconds();
    if (m_pauseUntil != 0) {
        if (now < m_pauseUntil)
            return;
        m_pauseUntil = 0;
    }
    PendingLine line = std::move(m_pendingLines.front());
    m_pendingLines.pop_front();

    if (line.text == "pause") {
        m_pauseUntil = now + kDefaultPauseMs;
        return;
    }
    if (StartsWith(line.text, "pause ")) {
        int64_t seconds = PauseSeconds(line.text);
        if (seconds > 0)
            m_pauseUntil = now + uint64_t(seconds) * 1000;
        return;
    }
    if (StartsWith(line.text, "include ")) {
        IncludeFile(line);
        return;
    }

    // The line runs as if typed; what the user is typing waits aside meanwhile.
    LineEditor typed;
    typed.SwapEditState(m_editLine);
    m_editLine.Clear();
    m_editLine.SetText(line.text);
    SubmitLine(line.source.CStr(), line.lineNumber);
    m_editLine.SwapEditState(typed);
}

void Console::IncludeFile(const PendingLine& line)
{
    String name(line.text.Begin() + 8, line.text.End());
    if (line.includeDepth >= kMaxIncludeDepth) {
        PrintWithLevel(3, "Error reading %s: %s", name.CStr(), "includes nested too deeply");
        return;
    }
    File file;
    String opened = name;
    int error = OpenScript(file, opened);
    if (error != 0 && !m_lastIncludeDirectory.IsEmpty()) {
        FilePath joined;
        joined.CopyAssign(m_lastIncludeDirectory);
        joined.AppendPath(name.CStr());
        opened = joined;
        error = OpenScript(file, opened);
    } else if (error == 0) {
        FilePath directory = PathParentDirectory(name);
        m_lastIncludeDirectory.Assign(directory);
    }
    if (error != 0) {
        char buffer[256];
        const char* message = strerror_r(error, buffer, sizeof buffer);
        String fallback;
        if (message == nullptr || *message == 0) {
            fallback.Printf("Error (%d)", error);
            message = fallback.CStr();
        }
        PrintWithLevel(3, "Error reading %s: %s", name.CStr(), message);
        return;
    }

    struct stat info {};
    if (fstat(file.Descriptor(), &info) != 0 || info.st_size <= 0 || info.st_size > kMaxScriptBytes) {
        (void)file.Close();
        return;
    }
    size_t size = size_t(info.st_size);
    std::vector<char> bytes(size);
    size_t have = 0;
    while (have < size) {
        uint32_t readError = 0;
        uint32_t got = file.Read(bytes.data() + have, uint32_t(size - have), &readError);
        if (got == 0)
            break;
        have += got;
    }
    (void)file.Close();
    if (have < size)
        return;

    // Every run of CR and LF ends a line; blank lines take no number.
    std::vector<PendingLine> included;
    const char* p = bytes.data();
    const char* end = p + size;
    int32_t number = 0;
    while (p < end) {
        while (p < end && IsScriptLineEnd(*p))
            ++p;
        const char* stop = p;
        while (stop < end && !IsScriptLineEnd(*stop))
            ++stop;
        if (stop > p) {
            const char* first = p;
            const char* last = stop;
            while (first < last && IsScriptSeparator(*first))
                ++first;
            while (last > first && IsScriptSeparator(last[-1]))
                --last;
            included.push_back(PendingLine {String(first, last), opened, ++number, line.includeDepth + 1});
        }
        p = stop;
    }
    // The file runs next, before the rest of the queue.
    m_pendingLines.insert(m_pendingLines.begin(), std::make_move_iterator(included.begin()),
                          std::make_move_iterator(included.end()));
}

} // namespace hvn
