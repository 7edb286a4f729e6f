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

    // The published reporter, or null when no launcher is connected. Only for looking: a mover
    // reports through ReportMoveStarted and ReportMoveFinished, never through this pointer.
    [[nodiscard]] static FileMoveReporter* Current();

    // Report one file move through the published reporter, if any (any thread). The reporter
    // stays published, and alive, until the report has been sent: its withdrawal waits for
    // every report in flight.
    static void ReportMoveStarted(const String& source, const String& target);
    static void ReportMoveFinished(uint16_t status, const String& source, const String& target);

protected:
    ~FileMoveReporter() = default;
    // Publishing null (the reporter's destructor does so before it tears anything down) returns
    // only once no report through the old reporter is running.
    static void Publish(FileMoveReporter* reporter);
};

} // namespace hvn
