#pragma once

#include <cstdint>

namespace hvn {

class LauncherConnection;
class LauncherMessage;
class String;

// How the file stores tell the launcher that they are moving files to a new folder. The
// launcher connection implements it and publishes itself while it exists.
//
// Any thread.
class FileMoveReporter {
public:
    virtual void SendFileMoveStarted(const String& source, const String& target) = 0;
    virtual void SendFileMoveFinished(uint16_t status, const String& source, const String& target) = 0;
    virtual void Send(const LauncherMessage& message) = 0;
    virtual LauncherConnection& MessageTarget() = 0;
    virtual void ResetMoveCounters() = 0;
    [[nodiscard]] virtual uint32_t MoveCount() const = 0;
    [[nodiscard]] virtual uint32_t SecondMoveCount() const = 0;
    [[nodiscard]] virtual bool MovesPending() const = 0;

    // The published reporter, or null when no launcher is connected.
    [[nodiscard]] static FileMoveReporter* Current();

protected:
    ~FileMoveReporter() = default;
    static void Publish(FileMoveReporter* reporter);
};

} // namespace hvn
