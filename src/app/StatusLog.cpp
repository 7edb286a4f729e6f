/*
 * Appends events to a log file, each as a kind word, a space and a text. The event methods decide
 * whether there is something new to say, from the last text, the highest percentage and two
 * once-only flags; Line formats and writes for all of them. The object owns its descriptor from
 * Open until its destructor closes it.
 */
#include "app/StatusLog.h"

#include <string>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace hvn {

std::unique_ptr<StatusLog> StatusLog::Open(const std::string& path)
{
    if (path.empty())
        return nullptr;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<StatusLog>(new StatusLog(fd));
}

StatusLog::~StatusLog()
{
    ::close(m_fd);
}

void StatusLog::OnModeChanged(AppMode, AppMode next)
{
    Mode(next);
}

void StatusLog::Mode(AppMode mode)
{
    Line("mode", std::to_string(int32_t(mode)));
}

void StatusLog::Text(std::string_view text)
{
    if (text.empty() || text == m_lastText)
        return;
    m_lastText = text;
    Line("text", text);
}

void StatusLog::Progress(float percent)
{
    // NaN and values outside 0..100 are not progress anyone could show.
    if (!(percent >= 0.0f))
        return;
    // 41.9 is written as 41 and a following 41.2 is dropped; the starting mark of -1 lets 0
    // through. Testing for 100 first keeps huge or infinite values out of the integer cast.
    const int32_t whole = percent >= 100.0f ? 100 : int32_t(std::floor(percent));
    if (whole <= m_highest)
        return;
    m_highest = whole;
    Line("progress", std::to_string(whole));
}

void StatusLog::Error(std::string_view text)
{
    Line("error", text);
}

void StatusLog::Exit(int32_t status)
{
    Line("exit", std::to_string(status));
}

void StatusLog::FirstWorldFrame()
{
    if (m_worldFrameSaid)
        return;
    m_worldFrameSaid = true;
    Line("frame", "world");
}

void StatusLog::MenuOpened(const std::vector<std::string>& options)
{
    Line("menu", std::to_string(options.size()));
    for (const std::string& option : options)
        Line("option", option);
}

void StatusLog::WorldSquaresReady()
{
    if (m_squaresSaid)
        return;
    m_squaresSaid = true;
    Line("squares", "ready");
}

void StatusLog::Line(std::string_view kind, std::string_view text)
{
    // One line per event: a text's own line breaks would start lines a reader cannot parse.
    std::string line;
    line.reserve(kind.size() + text.size() + 2);
    line.append(kind);
    line.push_back(' ');
    for (char c : text)
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(m_fd, line.data() + written, line.size() - written);
        // Interrupted before any byte went out, so the same remainder is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += size_t(n);
    }
}

} // namespace hvn
