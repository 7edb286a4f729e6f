#pragma once

namespace hvn {

// Where a crash or an unhandled error on any thread is reported. The application registers
// itself while it exists; the fatal-signal handler and the workers' crash paths find it here.
//
// Any thread.
class FatalErrorSink {
public:
    virtual void ReportCrash(const char* message, const char* callStack) = 0;
    virtual void ReportError(const char* message) = 0;

    // The registered sink, or null.
    [[nodiscard]] static FatalErrorSink* Current();

protected:
    ~FatalErrorSink() = default;
    static void Register(FatalErrorSink* sink);
};

} // namespace hvn
