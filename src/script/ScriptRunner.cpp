#include "script/ScriptRunner.h"

#include "core/FatalSignal.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptErrorReporter.h"
#include "script/ScriptStatus.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr size_t kReportTextSize = 4096;
constexpr uint32_t kRunReportFlags = 7;

// Appends text; keeps room for the terminator. Async-signal-safe.
void AppendText(char* buffer, size_t size, size_t& length, const char* text)
{
    while (*text != '\0' && length + 1 < size)
        buffer[length++] = *text++;
    buffer[length] = '\0';
}

void AppendUnsigned(char* buffer, size_t size, size_t& length, uint32_t value)
{
    char digits[11];
    size_t n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && length + 1 < size)
        buffer[length++] = digits[--n];
    buffer[length] = '\0';
}

} // namespace

ScriptRunner::ScriptRunner(KilnApp* app, ScriptCache* cache, ScriptErrorReporter* reporter, const ScriptOpEntry* table)
    : m_app(app)
    , m_cache(cache)
    , m_reporter(reporter)
    , m_environment(&ScriptEnvironment::Default())
    , m_table(table != nullptr ? table : ScriptOpTable::Entries().data())
    , m_slotStorage(std::make_unique<std::array<Slot, kStateCount>>())
    , m_slots(*m_slotStorage)
{
    for (Slot& slot : m_slots)
        slot.state.runner = this;
    m_suspended.reserve(kStateCount);
}

void ScriptRunner::SetEnvironment(ScriptEnvironment* environment)
{
    m_environment = environment != nullptr ? environment : &ScriptEnvironment::Default();
}

ScriptRunner::~ScriptRunner() = default;

ScriptVMState* ScriptRunner::AcquireState(const ScriptRef& script)
{
    if (!script)
        return nullptr;
    for (Slot& slot : m_slots) {
        if (slot.inUse)
            continue;
        if (!slot.state.Prepare(script))
            return nullptr;
        slot.inUse = true;
        return &slot.state;
    }
    return nullptr;
}

void ScriptRunner::ReleaseState(ScriptVMState& state)
{
    state.ResetAfterRun();
    for (Slot& slot : m_slots)
        if (&slot.state == &state)
            slot.inUse = false;
}

const ScriptStatus* ScriptRunner::Run(ScriptVMState& state, uint32_t limit)
{
    for (uint32_t d = 0; d < ScriptVMState::kDomainSlots; ++d)
        if (state.domains[d] == nullptr)
            state.domains[d] = m_domains[d];
    return Interpret(state, limit);
}

const ScriptStatus* ScriptRunner::Interpret(ScriptVMState& state, uint32_t limit)
{
    // The guard lets the fatal-signal handler name the script chain; its callback never resumes,
    // so no set-jump point is recorded.
    CrashGuard guard;
    guard.callback = &ScriptRunner::OnCrashInScript;
    guard.user0 = this;
    guard.user1 = &state;
    PushCrashGuard(guard);

    uint32_t outerCounter = m_counter;
    uint32_t outerLimit = m_limit;
    const ScriptOpEntry* outerEntry = m_current;
    bool nested = m_depth > 0;
    if (nested) {
        // The starter's instruction in progress counts once it completes.
        uint32_t remaining = outerLimit > outerCounter ? outerLimit - outerCounter : 0;
        limit = std::min(limit, remaining);
    }
    ++m_depth;
    m_counter = 1;
    m_limit = limit;

    const ScriptStatus* status = Execute(state, limit);
    bool suspended = status != nullptr && status->code == ScriptStatusCode::Suspend;
    if (!suspended) {
        if (status != nullptr)
            ReportError(state, status, "S", nullptr, kRunReportFlags);
        EndRun(state);
    }
    PopCrashGuard(guard);

    --m_depth;
    if (nested) {
        uint32_t used = m_counter - 1;
        m_counter = outerCounter + used;
        m_limit = outerLimit;
        m_current = outerEntry;
    }
    return status;
}

const ScriptStatus* ScriptRunner::Execute(ScriptVMState& state, uint32_t limit)
{
    if (limit == 0)
        return ScriptStatuses::InstructionLimit();
    if (!state.script)
        return ScriptError::Raise();
    for (;;) {
        const Script* script = state.script.Get();
        int32_t pc = ++state.pc;
        if (pc >= script->InstructionCount()) {
            // Ran off the end without a return.
            return ScriptError::Raise();
        }
        const ScriptOpEntry* entry = &m_table[script->opcodes[size_t(pc)]];
        m_current = entry;
        state.alternate = script->operands[size_t(pc)] == 1;
        if (entry->opcode == ScriptOpcode::kReturn && state.frameCount == 0)
            return nullptr;
        const ScriptStatus* status = entry->handler(m_app, state);
        if (status->code == ScriptStatusCode::Ok) {
            if (++m_counter > limit)
                return ScriptStatuses::InstructionLimit();
            continue;
        }
        if (status->code == ScriptStatusCode::Suspend) {
            --state.pc;
            m_suspended.push_back({ &state, limit });
        }
        return status;
    }
}

void ScriptRunner::EndRun(ScriptVMState& state)
{
    state.ResetAfterRun();
    for (Slot& slot : m_slots)
        if (&slot.state == &state)
            slot.inUse = false;
}

size_t ScriptRunner::FormatReport(char* buffer, size_t size, const ScriptVMState& state, const char* tag) const
{
    size_t length = 0;
    buffer[0] = '\0';
    AppendText(buffer, size, length, tag);
    AppendText(buffer, size, length, " ");
    if (state.script) {
        AppendUnsigned(buffer, size, length, state.script->id);
        AppendText(buffer, size, length, " ");
    }
    for (uint32_t i = state.frameCount; i-- > 0;) {
        if (state.frames[i].script) {
            AppendUnsigned(buffer, size, length, state.frames[i].script->id);
            AppendText(buffer, size, length, " ");
        }
    }
    if (length <= 2) {
        length = 0;
        AppendText(buffer, size, length, "N ");
    }
    AppendUnsigned(buffer, size, length, m_current != nullptr ? m_current->opcode : ScriptOpcode::kNone);
    return length;
}

void ScriptRunner::ReportError(const ScriptVMState& state, const ScriptStatus* status, const char* tag,
                               const CrashReport* crash, uint32_t flags)
{
    char text[kReportTextSize];
    FormatReport(text, sizeof(text), state, tag);
    if (m_reporter == nullptr)
        return;
    const uint64_t* frames = nullptr;
    uint64_t frameCount = 0;
    if (crash != nullptr) {
        frames = crash->Trace().slots;
        frameCount = uint64_t(std::max(crash->Trace().count, 0));
        m_reporter->ReportCrash(text, frames, frameCount, flags & ScriptErrorReporter::kFlagsMask);
        return;
    }
    if (status != nullptr && status->capture) {
        frames = status->capture->addresses;
        frameCount = status->capture->count;
    }
    m_reporter->Report(text, frames, frameCount, flags & ScriptErrorReporter::kFlagsMask);
}

bool ScriptRunner::OnCrashInScript(CrashReport& report, void* runner, void* state)
{
    auto* self = static_cast<ScriptRunner*>(runner);
    self->ReportError(*static_cast<ScriptVMState*>(state), ScriptStatuses::Crash(), "E", &report, kRunReportFlags);
    return false;
}

} // namespace hvn
