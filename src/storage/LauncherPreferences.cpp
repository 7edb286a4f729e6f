#include "storage/LauncherPreferences.h"

#include "storage/StoreFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace hvn {

namespace {

// A longer line is taken as several lines of this many bytes.
constexpr size_t kLineChunk = 1024;

// Reads the next line at the descriptor's position and moves the position just past its ending.
// An empty answer means the end of the reading: the end of the file, a read error or a blank line.
std::string ReadLine(int fd)
{
    char chunk[kLineChunk];
    off_t start = lseek(fd, 0, SEEK_CUR);
    ssize_t n;
    do {
        n = read(fd, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0 || start < 0)
        return {};
    size_t length = static_cast<size_t>(n);
    for (size_t i = 0; i < length; ++i) {
        if (chunk[i] != '\r' && chunk[i] != '\n')
            continue;
        size_t next = i + 1;
        if (chunk[i] == '\r' && next < length && chunk[next] == '\n')
            ++next;
        // When the chunk ends right after a CR, the LF that may follow is looked for in the file.
        if (chunk[i] == '\r' && next == length) {
            char following = 0;
            if (pread(fd, &following, 1, start + static_cast<off_t>(next)) == 1 && following == '\n')
                ++next;
        }
        lseek(fd, start + static_cast<off_t>(next), SEEK_SET);
        return std::string(chunk, i);
    }
    return std::string(chunk, length);
}

void ApplyLine(std::string_view line, std::string& cacheFolder, std::string& userFolder)
{
    size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    std::string_view key = line.substr(0, equals);
    std::string value(line.substr(equals + 1));
    std::string* target = nullptr;
    if (key == "cache_folder")
        target = &cacheFolder;
    else if (key == "user_folder")
        target = &userFolder;
    if (target == nullptr)
        return;
    // A value with a NUL byte cannot name a path; it would silently name a shorter one.
    if (value.find('\0') != std::string::npos)
        return;
    if (StoreFiles::FileExists(value) && StoreFiles::IsDirectory(value))
        *target = std::move(value);
}

} // namespace

void LauncherPreferences::Apply(const std::string& path, std::string& cacheFolder, std::string& userFolder)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    for (;;) {
        std::string line = ReadLine(fd);
        if (line.empty())
            break;
        ApplyLine(line, cacheFolder, userFolder);
    }
    close(fd);
}

} // namespace hvn
