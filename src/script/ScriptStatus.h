#pragma once

#include <cstdint>
#include <memory>

namespace hvn {

// Native return addresses of the thread at the moment a script error was raised.
struct ScriptStackCapture {
    static constexpr uint32_t kMaxFrames = 100;
    uint64_t count = 0;
    uint64_t addresses[kMaxFrames] = {};
};

enum class ScriptStatusCode : int32_t {
    Ok = 0,
    Suspend = 1,
    InstructionLimit = 2,
    NoHandler = 3,
    Crash = 4,
    ScriptError = 5,
};

// One static record per code; handlers answer a pointer to one of them and never build their own,
// so statuses are compared by code or by address.
struct ScriptStatus {
    ScriptStatusCode code;
    // Set on the ScriptError record only: the capture of the most recent error.
    std::unique_ptr<ScriptStackCapture> capture;
};

// The six records. Main thread only.
namespace ScriptStatuses {
[[nodiscard]] const ScriptStatus* Ok();
[[nodiscard]] const ScriptStatus* Suspend();
[[nodiscard]] const ScriptStatus* InstructionLimit();
[[nodiscard]] const ScriptStatus* NoHandler();
[[nodiscard]] const ScriptStatus* Crash();
[[nodiscard]] const ScriptStatus* Error();
} // namespace ScriptStatuses

// The shared error exit of every operation that rejects its input.
class ScriptError {
public:
    // Captures the calling thread's return addresses into a new capture held by the ScriptError
    // record (the previous capture is freed) and answers that record. Main thread only.
    [[nodiscard]] static const ScriptStatus* Raise();
};

} // namespace hvn
