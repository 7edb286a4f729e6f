/*
 * Keeps one static record per status code and hands out its address. Raising an error refills the
 * capture of the shared error record and answers that same record, so a pointer from an earlier
 * raise then shows the newer capture.
 */
#include "script/ScriptStatus.h"

#include "core/StackTrace.h"

namespace hvn {

namespace {

ScriptStatus g_ok { ScriptStatusCode::Ok, nullptr };
ScriptStatus g_suspend { ScriptStatusCode::Suspend, nullptr };
ScriptStatus g_limit { ScriptStatusCode::InstructionLimit, nullptr };
ScriptStatus g_noHandler { ScriptStatusCode::NoHandler, nullptr };
ScriptStatus g_crash { ScriptStatusCode::Crash, nullptr };
ScriptStatus g_error { ScriptStatusCode::ScriptError, nullptr };

// Raise itself, the capture helper and the frame of the unwinder's entry.
constexpr int32_t kRaiseSkip = 3;

} // namespace

namespace ScriptStatuses {
const ScriptStatus* Ok() { return &g_ok; }
const ScriptStatus* Suspend() { return &g_suspend; }
const ScriptStatus* InstructionLimit() { return &g_limit; }
const ScriptStatus* NoHandler() { return &g_noHandler; }
const ScriptStatus* Crash() { return &g_crash; }
const ScriptStatus* Error() { return &g_error; }
} // namespace ScriptStatuses

const ScriptStatus* ScriptError::Raise()
{
    auto capture = std::make_unique<ScriptStackCapture>();
    int32_t count = CaptureStackTrace(kRaiseSkip, int32_t(ScriptStackCapture::kMaxFrames), capture->addresses);
    // A count of zero or below is stored as 0; cast directly, -1 would become a huge unsigned
    // frame count.
    capture->count = count > 0 ? uint64_t(count) : 0;
    g_error.capture = std::move(capture);
    return &g_error;
}

} // namespace hvn
