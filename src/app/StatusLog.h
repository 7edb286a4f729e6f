#pragma once

#include "app/AppMode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// A test-only record of how far a run got, one line per event, appended to a file that a test
// or a maintainer's script reads while the client runs:
//
//   mode N        the application mode changed to N (the mode at the start is written first)
//   text T        the loading text shown changed to T
//   progress N    the loading progress reached N percent; only a value above every earlier one
//                 is written, so the log's progress never falls even where a stage's own value
//                 does (the world's map build restarts as squares rebuild)
//   error T       something failed; T says what
//   frame world   the first frame drawn in game (mode 30) was handed to the window
//   menu N        the option menu opened with N options; an "option" line follows for each,
//                 top first
//   option O|T    one option of the menu that opened: its op text O and target text T
//   exit N        the client ends with exit status N
//
// Each line is one write to a descriptor opened for appending, so a reader never sees half a
// line. Main thread only.
class StatusLog final : public AppModeListener {
public:
    // Null when the file cannot be opened for appending (created with mode 0600).
    [[nodiscard]] static std::unique_ptr<StatusLog> Open(const std::string& path);
    ~StatusLog();
    StatusLog(const StatusLog&) = delete;
    StatusLog& operator=(const StatusLog&) = delete;

    void OnModeChanged(AppMode current, AppMode next) override;
    void Mode(AppMode mode);
    // Written only when it differs from the last text written; an empty text is not written.
    void Text(std::string_view text);
    // Percentages are written as whole numbers, rounded down, and only above the highest so far.
    void Progress(float percent);
    void Error(std::string_view text);
    void Exit(int32_t status);
    // Written once per log, however often it is called.
    void FirstWorldFrame();
    // The map squares around the player are loaded (from the archives or the client's cache).
    // Written once per log, however often it is called.
    void WorldSquaresReady();
    // The option menu opened showing these options, top first, each "op text|target text".
    void MenuOpened(const std::vector<std::string>& options);
    [[nodiscard]] int32_t HighestProgress() const { return m_highest; }

private:
    explicit StatusLog(int fd)
        : m_fd(fd)
    {
    }
    void Line(std::string_view kind, std::string_view text);

    int m_fd;
    int32_t m_highest = -1;
    std::string m_lastText;
    bool m_worldFrameSaid = false;
    bool m_squaresSaid = false;
};

} // namespace hvn
